#!/bin/sh
# run_r_package_tests.sh SOURCE_DIR BUILD_DIR BATCH -- installs the R package r/quilmera
# into a temporary library against the build folder's static libraries, as its README
# says, and runs its testthat tests there. Exit 77 (skipped) where R, Rcpp or testthat is
# missing. The package is copied first, so the build leaves nothing in the source tree.
set -eu
source_dir=$1
build_dir=$2
batch=$3
if ! command -v R >/dev/null 2>&1 || ! command -v Rscript >/dev/null 2>&1; then
  echo "skipped: R is not installed (r-base-core)"
  exit 77
fi
for package in Rcpp testthat; do
  if ! Rscript -e "if (!requireNamespace('$package', quietly = TRUE)) quit(status = 1)" \
       >/dev/null 2>&1; then
    echo "skipped: the R package $package is not installed (r-cran-$(echo $package | tr A-Z a-z))"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/library"
cp -R "$source_dir/r/quilmera" "$work/quilmera"
QUILMERA_SOURCE_DIR=$source_dir QUILMERA_BUILD_DIR=$build_dir \
  R CMD INSTALL --no-test-load -l "$work/library" "$work/quilmera" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "R CMD INSTALL failed"
  exit 1
}
cd "$work/quilmera/tests"
R_LIBS=$work/library QUILMERA_SOURCE_DIR=$source_dir QUILMERA_BATCH=$batch \
  Rscript -e 'library(testthat); library(quilmera);
              results <- test_dir("testthat", reporter = "summary", stop_on_failure = TRUE)'
