#!/bin/sh
# check_install.sh CMAKE BUILD_DIR WORK_DIR
# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR and checks that the
# prefix holds the program, which runs, and the three documents the banner points to.
set -u
cmake_command=$1
build_dir=$2
work_dir=$3

fail() {
  echo "check_install: $*"
  exit 1
}

rm -rf "$work_dir"
mkdir -p "$work_dir" || fail "cannot create $work_dir"
prefix=$work_dir/prefix

"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work_dir/install.log" 2>&1 ||
  { cat "$work_dir/install.log"; fail "cmake --install failed"; }

for file in share/doc/quilmera/readme.txt share/doc/quilmera/notice.txt \
            share/man/man1/quilmera.1; do
  [ -s "$prefix/$file" ] || fail "$file missing or empty in the installed tree"
done
[ -x "$prefix/bin/quilmera" ] || fail "bin/quilmera missing or not executable"
[ -s "$prefix/share/man/man1/quilmera-batch.1" ] || fail "quilmera-batch.1 missing or empty"
[ "$("$prefix/bin/quilmera-batch" --version)" = "quilmera-batch 2.4" ] ||
  fail "bin/quilmera-batch missing or does not run"

# Without an argument the installed program prints the banner, then the one fatal message,
# and ends with status 1. It runs in an empty directory with standard output a file.
run_dir=$work_dir/run
mkdir "$run_dir" || fail "cannot create $run_dir"
cat >"$work_dir/expected_stdout.txt" <<'TEXT'
quilmera Ver 2.4

Please read the readme.txt and notice.txt files on disk.

Reference:
Finney, D. J. (1971). Probit Analysis, 3rd edition.
Cambridge: Cambridge University Press.
Efron, B. & Tibshirani, R. J. (1993). An Introduction to the
Bootstrap. New York: Chapman & Hall.
Data file not given!
TEXT
(cd "$run_dir" && env -i PATH=/usr/bin:/bin LC_ALL=C "$prefix/bin/quilmera" \
   >"$work_dir/actual_stdout.txt" 2>"$work_dir/actual_stderr.txt" </dev/null)
status=$?
[ "$status" -eq 1 ] || fail "installed quilmera without argument exited $status, not 1"
cmp -s "$work_dir/expected_stdout.txt" "$work_dir/actual_stdout.txt" || {
  diff "$work_dir/expected_stdout.txt" "$work_dir/actual_stdout.txt"
  fail "installed quilmera printed something else (kept in $work_dir/actual_stdout.txt)"
}
[ -s "$work_dir/actual_stderr.txt" ] && fail "installed quilmera wrote to standard error"
[ -z "$(ls -A "$run_dir")" ] || fail "installed quilmera wrote a file on a fatal error"

rm -rf "$work_dir"
echo "check_install: ok"
