# The source tree and the batch program the tests compare with: QUILMERA_SOURCE_DIR and
# QUILMERA_BATCH, as the test suite's runner sets them.
source_dir <- function() {
  dir <- Sys.getenv("QUILMERA_SOURCE_DIR")
  if (dir == "") skip("QUILMERA_SOURCE_DIR is not set")
  dir
}

batch_program <- function() {
  program <- Sys.getenv("QUILMERA_BATCH")
  if (program == "" || !file.exists(program)) skip("QUILMERA_BATCH is not set")
  program
}

# A data file of the examples as one row per trial: the positive responses first.
trials_of_file <- function(path, observer) {
  lines <- readLines(path)
  count <- scan(text = lines[1], quiet = TRUE, nmax = 1)
  records <- utils::read.table(text = lines[-1])[seq_len(count), ]
  do.call(rbind, lapply(seq_len(nrow(records)), function(i) {
    n <- records[i, 2]
    k <- records[i, 3]
    data.frame(observer = observer, level = records[i, 1],
               correct = rep(c(1L, 0L), c(k, n - k)))
  }))
}

# Two observers and two conditions from the example data sets, written as a CSV file.
trial_table <- function(path) {
  examples <- file.path(source_dir(), "examples")
  parts <- list(
    cbind(trials_of_file(file.path(examples, "detection.txt"), "ann"), condition = "near"),
    cbind(trials_of_file(file.path(examples, "two_afc.txt"), "ann"), condition = "far"),
    cbind(trials_of_file(file.path(examples, "detection.txt"), "bo"), condition = "far"))
  table <- do.call(rbind, parts)
  # Bo's far condition: levels of many digits (write.csv gives 15 significant ones), and
  # some trials dropped, so no two groups agree.
  bo <- table$observer == "bo"
  table$level[bo] <- table$level[bo] * 1.1 + 1 / 3
  table <- table[!(bo & seq_len(nrow(table)) %% 7 == 0), ]
  utils::write.csv(table, path, row.names = FALSE)
  path
}

# quilmera-batch on a table, its rows as read.csv reads them, without the file column.
batch_rows <- function(args, replicates = NULL) {
  out <- system2(batch_program(), c("-q", args, if (!is.null(replicates))
                                      c("--replicates", replicates)),
                 stdout = TRUE, stderr = FALSE)
  status <- attr(out, "status")
  expect_true(is.null(status) || status == 1)
  rows <- utils::read.csv(text = out)
  rows$file <- NULL
  rows
}

as_plain <- function(fit) {
  attr(fit, "qfit") <- NULL
  class(fit) <- "data.frame"
  fit
}
