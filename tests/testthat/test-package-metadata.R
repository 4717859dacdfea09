test_that("citation() names the package and its year without warnings", {
  cit <- expect_no_warning(citation("quorvel"))
  expect_identical(format(cit$author), "The quorvel developers")
  expect_identical(cit$year, substr(utils::packageDescription("quorvel")$Date, 1, 4))
})
