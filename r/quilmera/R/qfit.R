# qfit.R -- psychometric fits of the groups of a data frame, with the digits of
# quilmera-batch --table, and their replicates, predictions and plots.

# The model's options by quilmera-batch's names, as the library takes them.
qfit_options <- function(criterion, dots) {
  if (!is.null(dots$criteria)) {
    if (!missing(criterion) && !is.null(criterion)) {
      stop("criterion and criteria cannot be given together", call. = FALSE)
    }
    criterion <- dots$criteria
    dots$criteria <- NULL
  }
  if (length(dots) > 0 && (is.null(names(dots)) || any(names(dots) == ""))) {
    stop("the model's options are given by name", call. = FALSE)
  }
  c(list(criterion = criterion), dots)
}

# The cells of one column as read.csv types the batch's CSV: logical for TRUE/FALSE, NA
# for empty cells, integers and numbers, text otherwise.
as_read_csv <- function(cells) {
  lapply(cells, function(column) {
    utils::type.convert(column, as.is = TRUE, na.strings = "NA", numerals = "allow.loss")
  })
}

qfit <- function(data, x, response = NULL, trials = NULL, positive = NULL, by = NULL,
                 criterion, ...) {
  if (!is.data.frame(data)) stop("data must be a data frame", call. = FALSE)
  if (missing(x)) stop("x must name the column of stimulus levels", call. = FALSE)
  options <- qfit_options(if (missing(criterion)) NULL else criterion, list(...))
  layout <- list(x = x, response = response, trials = trials, positive = positive,
                 by = if (is.null(by)) NULL else as.character(by))
  result <- tryCatch(
    .qm_fit(as.list(data), layout, options),
    error = function(e) stop(conditionMessage(e), call. = FALSE))
  rows <- result$row_group
  out <- data.frame(row.names = seq_along(rows))
  if (length(by) > 0) {
    groups <- data[result$first_row, by, drop = FALSE]
    out <- groups[rows, , drop = FALSE]
  }
  if (isTRUE(options$skip_missing)) out$dropped_rows <- result$dropped[rows]
  cells <- as.data.frame(as_read_csv(result$cells), stringsAsFactors = FALSE,
                         optional = TRUE)
  out <- if (ncol(out) > 0) cbind(out, cells) else cells
  rownames(out) <- NULL
  fits <- result$fits
  if (length(by) > 0) {
    groups <- data[result$first_row, by, drop = FALSE]
    rownames(groups) <- NULL
  } else {
    groups <- data.frame(row.names = seq_along(fits))
  }
  structure(out, class = c("qfit", "data.frame"), qfit = list(
    fits = fits, groups = groups, by = as.character(by), x = x, options = options,
    replicate_columns = result$replicate_columns))
}

print.qfit <- function(x, ...) {
  print(as.data.frame(unclass_qfit(x)), ...)
  invisible(x)
}

unclass_qfit <- function(object) {
  attr(object, "qfit") <- NULL
  class(object) <- "data.frame"
  object
}

fit_info <- function(object) {
  info <- attr(object, "qfit")
  if (is.null(info)) stop("not the result of qfit()", call. = FALSE)
  info
}

# The group columns of each group repeated for a long table.
group_rows <- function(info, g, n) {
  if (ncol(info$groups) == 0) return(NULL)
  part <- info$groups[rep(g, n), , drop = FALSE]
  rownames(part) <- NULL
  part
}

bind_long <- function(info, parts) {
  pieces <- Filter(Negate(is.null), parts)
  if (length(pieces) == 0) return(NULL)
  out <- do.call(rbind, pieces)
  rownames(out) <- NULL
  out
}

qfit_replicates <- function(object) {
  info <- fit_info(object)
  parts <- lapply(seq_along(info$fits), function(g) {
    cells <- info$fits[[g]]$replicates
    if (is.null(cells) || length(cells$replicate) == 0) return(NULL)
    values <- as.data.frame(as_read_csv(cells), stringsAsFactors = FALSE)
    lead <- group_rows(info, g, nrow(values))
    if (is.null(lead)) values else cbind(lead, values)
  })
  out <- bind_long(info, parts)
  if (is.null(out)) {
    # No replicate: the columns, typed as read.csv types a header alone.
    columns <- info$replicate_columns
    empty <- as.data.frame(lapply(stats::setNames(nm = columns), function(name) logical()))
    out <- if (ncol(info$groups) > 0) cbind(info$groups[0, , drop = FALSE], empty) else empty
  }
  out
}

# The sigmoids of a fit, in order (one unless several were asked for).
fit_sigmoids <- function(info) {
  for (fit in info$fits) if (length(fit$runs) > 0) {
    return(vapply(fit$runs, function(run) run$sigmoid, ""))
  }
  character()
}

# The options of one sigmoid's analysis, for .qm_predict.
run_options <- function(info, run) {
  options <- info$options
  options$sigmoid <- run$sigmoid
  options
}

predict.qfit <- function(object, newdata = NULL, sigmoid = NULL, ...) {
  info <- fit_info(object)
  sigmoids <- fit_sigmoids(info)
  several <- length(sigmoids) > 1
  if (is.null(newdata)) {
    parts <- lapply(seq_along(info$fits), function(g) {
      runs <- Filter(function(run) isTRUE(run$has_line), info$fits[[g]]$runs)
      if (length(runs) == 0) return(NULL)
      pieces <- lapply(runs, function(run) {
        curve <- run$curve
        band <- run$band
        values <- data.frame(x = curve$x, p = curve$p,
                             lower = if (nrow(band) > 0) band$lower else NA_real_,
                             upper = if (nrow(band) > 0) band$upper else NA_real_)
        names(values)[1] <- info$x
        if (several) values <- cbind(sigmoid = run$sigmoid, values)
        values
      })
      values <- do.call(rbind, pieces)
      lead <- group_rows(info, g, nrow(values))
      if (is.null(lead)) values else cbind(lead, values)
    })
    return(bind_long(info, parts))
  }
  if (!is.data.frame(newdata)) stop("newdata must be a data frame", call. = FALSE)
  if (!(info$x %in% names(newdata))) {
    stop("newdata has no column '", info$x, "'", call. = FALSE)
  }
  if (is.null(sigmoid)) sigmoid <- sigmoids[1]
  which_run <- match(sigmoid, sigmoids)
  if (length(sigmoids) > 0 && (length(sigmoid) != 1 || is.na(which_run))) {
    stop("sigmoid must be one of the fit's sigmoids: ", paste(sigmoids, collapse = ", "),
         call. = FALSE)
  }
  missing_by <- setdiff(info$by, names(newdata))
  if (length(missing_by) > 0 && nrow(info$groups) > 1) {
    stop("newdata has no column '", missing_by[1], "'", call. = FALSE)
  }
  key <- function(frame) {
    if (length(info$by) == 0 || length(missing_by) > 0) return(rep("", nrow(frame)))
    do.call(paste, c(lapply(frame[info$by], as.character), sep = "\r"))
  }
  group_of <- match(key(newdata), key(info$groups))
  if (length(info$by) == 0 || length(missing_by) > 0) group_of[] <- 1L
  p <- rep(NA_real_, nrow(newdata))
  levels <- as.numeric(newdata[[info$x]])
  for (g in unique(group_of[!is.na(group_of)])) {
    runs <- info$fits[[g]]$runs
    if (length(runs) < which_run || !isTRUE(runs[[which_run]]$has_line)) next
    run <- runs[[which_run]]
    rows <- which(group_of == g)
    p[rows] <- .qm_predict(run$state, run_options(info, run), levels[rows])
  }
  p
}

plot.qfit <- function(x, which = NULL, ...) {
  info <- fit_info(x)
  groups <- if (is.null(which)) seq_along(info$fits) else which
  for (g in groups) plot_group(info, g, ...)
  invisible(x)
}

# One group's plot as the batch draws it: the proportions with their 95% Wilson intervals
# (point area growing with the trials), the fitted curve with its pointwise 95% bootstrap
# band, the guess rate dotted, and each threshold with its 95% interval at its criterion.
# With several sigmoids, each one's curve, band and thresholds in a colour of its own
# (the Okabe-Ito palette), named in a legend.
plot_group <- function(info, g, xlab = info$x, main = NULL, ...) {
  fit <- info$fits[[g]]
  title_text <- if (!is.null(main)) main else if (ncol(info$groups) > 0) {
    paste(paste(names(info$groups), vapply(info$groups[g, , drop = FALSE], as.character, ""),
                sep = " "), collapse = ", ")
  } else ""
  runs <- fit$runs
  if (length(runs) == 0 || nrow(runs[[1]]$levels) == 0) {
    graphics::plot.new()
    graphics::title(main = title_text)
    graphics::mtext(fit$message, side = 3, line = 0)
    return(invisible(NULL))
  }
  curve_colours <- c("#0072B2", "#009E73", "#CC79A7", "#E69F00", "#56B4E9")
  vermilion <- "#D55E00"
  first <- runs[[1]]
  levels <- first$levels
  xs <- levels$x
  for (run in runs) {
    xs <- c(xs, run$curve$x, run$thresholds$lower, run$thresholds$upper)
  }
  xs <- xs[is.finite(xs) & (!isTRUE(first$log_x) | xs > 0)]
  graphics::plot(levels$x, levels$proportion, type = "n", ylim = c(0, 1),
                 xlim = range(xs), log = if (isTRUE(first$log_x)) "x" else "",
                 xlab = xlab, ylab = first$y_label, main = title_text, las = 1, ...)
  for (k in seq_along(runs)) {
    band <- runs[[k]]$band
    if (nrow(band) > 0) {
      graphics::polygon(c(band$x, rev(band$x)), c(band$lower, rev(band$upper)),
                        col = grDevices::adjustcolor(curve_colours[(k - 1) %% 5 + 1],
                                                     alpha.f = if (length(runs) > 1) 0.12 else 0.2),
                        border = NA)
    }
  }
  if (first$guess > 0) graphics::abline(h = first$guess, lty = 3, col = "grey40")
  for (k in seq_along(runs)) {
    if (isTRUE(runs[[k]]$has_line)) {
      graphics::lines(runs[[k]]$curve$x, runs[[k]]$curve$p,
                      col = curve_colours[(k - 1) %% 5 + 1], lwd = 2)
    }
  }
  graphics::segments(levels$x, levels$lower, levels$x, levels$upper, col = "grey30")
  size <- sqrt(levels$trials / max(levels$trials))
  graphics::points(levels$x, levels$proportion, pch = 21, bg = "grey20", col = "grey20",
                   cex = 0.6 + 1.4 * size)
  for (k in seq_along(runs)) {
    thresholds <- runs[[k]]$thresholds
    if (nrow(thresholds) == 0) next
    colour <- if (length(runs) > 1) curve_colours[(k - 1) %% 5 + 1] else vermilion
    ok <- !is.na(thresholds$lower)
    graphics::segments(thresholds$lower[ok], thresholds$criterion[ok],
                       thresholds$upper[ok], thresholds$criterion[ok], col = colour, lwd = 2)
    graphics::points(thresholds$threshold, thresholds$criterion, pch = 23, bg = colour,
                     col = colour, cex = 1.2)
  }
  if (length(runs) > 1) {
    graphics::legend("bottomright", legend = vapply(runs, function(run) run$sigmoid, ""),
                     col = curve_colours[(seq_along(runs) - 1) %% 5 + 1], lwd = 2,
                     bty = "n", title = "sigmoid")
  }
  notes <- c(if (first$status != "ok") paste0(first$status, ": ", first$message),
             first$cautions)
  if (length(notes) > 0) graphics::mtext(paste(notes, collapse = "; "), side = 1,
                                          line = 4, cex = 0.7, adj = 0)
  invisible(NULL)
}
