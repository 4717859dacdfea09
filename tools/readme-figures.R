# Draws the README's figures of the attachment function
# (man/figures/attachment-function.png) and of the fitness model
# (man/figures/fitness.png) from the installed package:
#   Rscript tools/readme-figures.R
library(quorvel)
af <- attachment_function(attachment_data(growing_network))
grDevices::png("man/figures/attachment-function.png", width = 1100, height = 460, res = 100)
plot(af, which = 1:2)
grDevices::dev.off()
set.seed(7)
net <- simulate_attachment(steps = 2000, alpha = 0.8, edges_per_step = 4,
                           fitness = function(n) rgamma(n, 2, 2))
fit <- estimate_fitness(attachment_data(net))
grDevices::png("man/figures/fitness.png", width = 1100, height = 460, res = 100)
plot(fit, which = 1:2)
grDevices::dev.off()
