#!/bin/sh
# run_glm_comparison.sh FIT_EXACT_PRINT SOURCE_DIR WORK_DIR -- runs glm_comparison.R, or
# skips (exit status 77) with a message when R is not installed.
if ! command -v Rscript > /dev/null 2>&1; then
  echo "skipped: Rscript not found (Debian package r-base-core)"
  exit 77
fi
exec Rscript "$(dirname "$0")/glm_comparison.R" "$@"
