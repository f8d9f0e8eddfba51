#!/bin/sh
# run_case.sh PROGRAM CASE_DIR WORK_DIR [THREADS] -- runs one end-to-end case of quilmera.
#
# The case folder holds the input files, an optional file `args` with the command-line
# arguments (one per line, taken verbatim, leading blanks included; no file or an empty
# file: no arguments), an optional file `env` with environment settings NAME=VALUE (one
# per line), and the expected results: expected_stdout.txt, expected_status and,
# when the run writes the curve, expected_curve.txt. README.md says what the case shows.
#
# WORK_DIR is emptied and filled with the case's input files; the program runs there in a
# fixed environment, standard input from /dev/null, standard output and standard error to
# files. Standard output, the exit status and fitted_curve.txt (or its absence, when no
# expected_curve.txt is given) are compared byte for byte, and standard error must be
# empty. The actual results are kept in WORK_DIR as actual_stdout.txt, actual_stderr.txt
# and actual_status beside the curve file; on a mismatch the differences are shown.

# THREADS, when given, runs the program with QUILMERA_THREADS set to it (the case's own
# env file can override it); the expected results are the same for every thread count.

if [ "$#" -ne 3 ] && [ "$#" -ne 4 ]; then
  echo "usage: run_case.sh PROGRAM CASE_DIR WORK_DIR [THREADS]" >&2
  exit 2
fi
threads_setting=
[ "$#" -eq 4 ] && threads_setting="QUILMERA_THREADS=$4"
program_dir=$(cd "$(dirname "$1")" && pwd) || exit 2
program="$program_dir/$(basename "$1")"
case_dir=$(cd "$2" && pwd) || exit 2
work_dir=$3

rm -rf "$work_dir" && mkdir -p "$work_dir" || exit 2
work_dir=$(cd "$work_dir" && pwd) || exit 2

for file in "$case_dir"/* "$case_dir"/.[!.]* "$case_dir"/..?*; do
  [ -e "$file" ] || [ -L "$file" ] || continue  # an unmatched pattern
  name=$(basename "$file")
  case $name in
    expected_* | README.md | args | env) continue ;;
  esac
  cp -R "$file" "$work_dir/" || exit 2
done

# The arguments, one per line; a last line without a line end counts as well.
set --
if [ -f "$case_dir/args" ]; then
  while IFS= read -r argument || [ -n "$argument" ]; do
    set -- "$@" "$argument"
  done < "$case_dir/args"
fi

# The environment settings, kept as one NAME=VALUE per line for env(1).
case_env=
if [ -f "$case_dir/env" ]; then
  case_env=$(cat "$case_dir/env")
fi

old_ifs=$IFS
IFS='
'
# shellcheck disable=SC2086  # split at line ends only: one setting per line
(cd "$work_dir" && exec env -i PATH=/usr/bin:/bin LC_ALL=C $threads_setting $case_env \
  "$program" "$@" \
  < /dev/null > "$work_dir/actual_stdout.txt" 2> "$work_dir/actual_stderr.txt")
echo "$?" > "$work_dir/actual_status"
IFS=$old_ifs

failed=0
if ! cmp -s "$case_dir/expected_stdout.txt" "$work_dir/actual_stdout.txt"; then
  echo "standard output differs from expected_stdout.txt:"
  diff -u "$case_dir/expected_stdout.txt" "$work_dir/actual_stdout.txt"
  failed=1
fi
expected_status=$(cat "$case_dir/expected_status")
actual_status=$(cat "$work_dir/actual_status")
if [ "$expected_status" != "$actual_status" ]; then
  echo "exit status $actual_status, expected $expected_status"
  failed=1
fi
if [ -s "$work_dir/actual_stderr.txt" ]; then
  echo "standard error is not empty:"
  cat "$work_dir/actual_stderr.txt"
  failed=1
fi
if [ -f "$case_dir/expected_curve.txt" ]; then
  if [ ! -f "$work_dir/fitted_curve.txt" ]; then
    echo "fitted_curve.txt was not written"
    failed=1
  elif ! cmp -s "$case_dir/expected_curve.txt" "$work_dir/fitted_curve.txt"; then
    echo "fitted_curve.txt differs from expected_curve.txt:"
    diff -u "$case_dir/expected_curve.txt" "$work_dir/fitted_curve.txt"
    failed=1
  fi
elif [ -e "$work_dir/fitted_curve.txt" ] || [ -L "$work_dir/fitted_curve.txt" ]; then
  echo "fitted_curve.txt was written, but the case expects none"
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "case $case_dir failed; actual results in $work_dir"
  exit 1
fi
exit 0
