test_that("the library registers exactly one .Call routine of four arguments", {
  routines <- getDLLRegisteredRoutines("quorvel")
  expect_identical(names(routines$.Call), "quorvel_estimate_alpha_core")
  expect_identical(routines$.Call[[1]]$numParameters, 4L)
  for (kind in c(".C", ".Fortran", ".External"))
    expect_length(routines[[kind]], 0)
})

test_that("no other native symbol is reachable from R by name", {
  dll <- getLoadedDLLs()[["quorvel"]]
  expect_false(dll[["dynamicLookup"]])
  for (name in c("estimate_alpha_core", "my_zeroin", "R_init_quorvel"))
    expect_false(is.loaded(name, PACKAGE = "quorvel"))
  expect_true(is.loaded("quorvel_estimate_alpha_core", PACKAGE = "quorvel"))
})
