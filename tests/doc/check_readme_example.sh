#!/bin/sh
# check_readme_example.sh PROGRAM SOURCE_DIR WORK_DIR -- the run that the user's guide
# quotes must be what the program prints today on the shipped example.
#
# doc/readme.txt shows, indented by four blanks, the whole console output of a run on
# examples/detection.txt. The program is run on that file in a fresh WORK_DIR and its
# output is compared with the quoted text, so a change that moves a printed digit cannot
# leave the guide showing old numbers.
if [ "$#" -ne 3 ]; then
  echo "usage: check_readme_example.sh PROGRAM SOURCE_DIR WORK_DIR"
  exit 2
fi
program=$1
source_dir=$2
work_dir=$3
rm -rf "$work_dir" && mkdir -p "$work_dir" || exit 2
cp "$source_dir/examples/detection.txt" "$work_dir/" || exit 2

# The quoted block: after the line that introduces it, up to the next unindented text;
# the four-blank indent removed, trailing empty lines dropped.
awk '
  /^A complete run on examples\/detection.txt prints:$/ { inside = 1; next }
  inside && /^[^ ]/ { exit }
  inside { sub(/^    /, ""); lines[++n] = $0 }
  END { while (n > 0 && lines[n] == "") n--; for (i = 2; i <= n; i++) print lines[i] }
' "$source_dir/doc/readme.txt" > "$work_dir/quoted.txt"
[ -s "$work_dir/quoted.txt" ] || { echo "no quoted run found in doc/readme.txt"; exit 1; }

(cd "$work_dir" && env -i PATH=/usr/bin:/bin LC_ALL=C "$program" detection.txt \
  < /dev/null > actual.txt 2>&1)
if ! cmp -s "$work_dir/quoted.txt" "$work_dir/actual.txt"; then
  echo "doc/readme.txt quotes a run that differs from the program's output:"
  diff -u "$work_dir/quoted.txt" "$work_dir/actual.txt"
  exit 1
fi
echo "doc/readme.txt quotes the current output of the run on examples/detection.txt"
