#!/bin/sh
# check_install.sh CMAKE BUILD_DIR WORK_DIR [PYTHON MODULE_DIR]
# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR and checks that the
# prefix holds the program, which runs, and the three documents the banner points to.
# With PYTHON and MODULE_DIR (the build's QUILMERA_PYTHON_INSTALL_DIR: relative to the
# prefix, or absolute), it checks too that the installed Python package holds its stub and
# py.typed and that PYTHON imports it from there and fits a data set. An absolute
# MODULE_DIR is staged under WORK_DIR (DESTDIR), so the check writes nowhere else.
set -u
cmake_command=$1
build_dir=$2
work_dir=$3
python_command=${4:-}
module_dir=${5:-}

fail() {
  echo "check_install: $*"
  exit 1
}

rm -rf "$work_dir"
mkdir -p "$work_dir" || fail "cannot create $work_dir"
prefix=$work_dir/prefix

stage=
case $module_dir in
  /*) stage=$work_dir/stage ;;
esac
DESTDIR=$stage "$cmake_command" --install "$build_dir" --prefix "$prefix" \
  >"$work_dir/install.log" 2>&1 ||
  { cat "$work_dir/install.log"; fail "cmake --install failed"; }
if [ -n "$stage" ]; then
  # Everything, the prefix included, went under the stage.
  package_dir=$stage$module_dir/quilmera
  prefix=$stage$prefix
elif [ -n "$module_dir" ]; then
  package_dir=$prefix/$module_dir/quilmera
fi

if [ -n "$python_command" ]; then
  for file in __init__.py _frames.py __init__.pyi py.typed; do
    [ -f "$package_dir/$file" ] || fail "$file missing from the installed package $package_dir"
  done
  ls "$package_dir"/_quilmera.*.so >/dev/null 2>&1 ||
    fail "the module _quilmera missing from $package_dir"
  located=$(cd "$work_dir" && env -i PATH=/usr/bin:/bin LC_ALL=C \
              PYTHONPATH="$(dirname "$package_dir")" PYTHONDONTWRITEBYTECODE=1 \
              "$python_command" -c '
import quilmera
r = quilmera.fit([1, 2, 3, 4, 5], [20] * 5, [2, 6, 10, 14, 18], 0.5, replications=100)
assert r.status == "ok" and r.threshold_sd is not None
print(quilmera.__file__)') || fail "the installed Python package does not import or fit"
  [ "$located" = "$package_dir/__init__.py" ] ||
    fail "Python imported quilmera from $located, not from the installed $package_dir"
fi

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
