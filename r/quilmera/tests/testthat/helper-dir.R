# A fresh folder for one test's files, removed when the test ends.
withr_dir <- function(env = parent.frame()) {
  dir <- tempfile("quilmera-test-")
  dir.create(dir)
  do.call(on.exit, list(substitute(unlink(d, recursive = TRUE), list(d = dir)), add = TRUE),
          envir = env)
  dir
}
