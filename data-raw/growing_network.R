# Makes data/growing_network.rda: one growing network simulated under the
# attachment model with alpha = 0.8, by the package's own simulator.
#
# 1500 steps; at each, one new node arrives and makes 1 to 3 edges (drawn
# uniformly) to existing nodes, each picked with probability proportional to
# (in-degree + 1)^0.8 at the start of the step.  Run from the package root
# with the package installed:  Rscript data-raw/growing_network.R
library(quorvel)
set.seed(20261222)
growing_network <- simulate_attachment(steps = 1500, alpha = 0.8,
                                       edges_per_step = sample(1:3, 1500, replace = TRUE))
save(growing_network, file = "data/growing_network.rda", compress = "xz")
