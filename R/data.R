# example_counts: documented in man/example_counts.Rd; made by
# data-raw/example_counts.R.
