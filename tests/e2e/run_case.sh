#!/bin/sh
# run_case.sh PROGRAM CASE_DIR WORK_DIR -- runs one end-to-end case of quilmera.
#
# The case folder holds the input files, an optional file `args` with the command-line
# arguments (one per line, taken verbatim, leading blanks included; no file or an empty
# file: no arguments), and the expected results: expected_stdout.txt, expected_status and,
# when the run writes the curve, expected_curve.txt. README.md says what the case shows.
#
# WORK_DIR is emptied and filled with the case's input files; the program runs there in a
# fixed environment, standard input from /dev/null, standard output and standard error to
# files. Standard output, the exit status and fitted_curve.txt (or its absence, when no
# expected_curve.txt is given) are compared byte for byte, and standard error must be
# empty. The actual results are kept in WORK_DIR as actual_stdout.txt, actual_stderr.txt
# and actual_status beside the curve file; on a mismatch the differences are shown.

if [ "$#" -ne 3 ]; then
  echo "usage: run_case.sh PROGRAM CASE_DIR WORK_DIR" >&2
  exit 2
fi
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
    expected_* | README.md | args) continue ;;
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

(cd "$work_dir" && exec env -i PATH=/usr/bin:/bin LC_ALL=C "$program" "$@" \
  < /dev/null > "$work_dir/actual_stdout.txt" 2> "$work_dir/actual_stderr.txt")
echo "$?" > "$work_dir/actual_status"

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
