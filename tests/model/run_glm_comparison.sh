#!/bin/sh
# run_glm_comparison.sh [--script NAME.R] ARGUMENTS... -- runs glm_comparison.R (or the
# script named, beside this one) with the arguments, or skips (exit status 77) with a
# message when R is not installed.
if ! command -v Rscript > /dev/null 2>&1; then
  echo "skipped: Rscript not found (Debian package r-base-core)"
  exit 77
fi
script=glm_comparison.R
if [ "$1" = "--script" ]; then
  script=$2
  shift 2
fi
exec Rscript "$(dirname "$0")/$script" "$@"
