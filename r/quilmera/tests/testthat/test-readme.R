# The README's R example, run as it stands from a folder that holds the examples.
test_that("the README's R example runs and draws its plots", {
  readme <- readLines(file.path(source_dir(), "README.md"))
  start <- which(readme == "## R")
  expect_length(start, 1)
  section <- readme[start:length(readme)]
  open <- which(section == "```r")[1]
  close <- open + which(section[(open + 1):length(section)] == "```")[1]
  code <- section[(open + 1):(close - 1)]
  expect_true(any(grepl("qfit(", code, fixed = TRUE)))
  dir <- withr_dir()
  dir.create(file.path(dir, "examples"))
  file.copy(file.path(source_dir(), "examples", "trials.csv"), file.path(dir, "examples"))
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  # As R at the console runs it: each value printed.
  output <- utils::capture.output(source(exprs = parse(text = code), local = new.env(),
                                         print.eval = TRUE))
  expect_true(any(grepl("threshold", output)))
  expect_gt(file.size(file.path(dir, "fits.png")), 10000)
  # The rows printed are qfit's: four groups, each with a threshold.
  fits <- qfit(utils::read.csv("examples/trials.csv"), x = "contrast", response = "correct",
               by = c("observer", "condition"), criterion = 0.75, afc = 2, lapse_max = 0.06)
  expect_equal(nrow(fits), 4)
  expect_true(all(fits$status == "ok"))
})
