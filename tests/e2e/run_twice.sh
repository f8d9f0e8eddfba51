#!/bin/sh
# run_twice.sh PROGRAM DATA_FILE COUNT WORK_DIR -- two runs on the same data with the same
# replication count, each in a fresh directory, must print the same output and write the
# same fitted_curve.txt, byte for byte: the generator is seeded once with a fixed value
# and nothing is kept between runs.
if [ "$#" -ne 4 ]; then
  echo "usage: run_twice.sh PROGRAM DATA_FILE COUNT WORK_DIR"
  exit 2
fi
program=$1
data_file=$2
count=$3
work_dir=$4
rm -rf "$work_dir" && mkdir -p "$work_dir/first" "$work_dir/second" || exit 2
for run in first second; do
  cp "$data_file" "$work_dir/$run/data.txt" || exit 2
  (cd "$work_dir/$run" && env -i PATH=/usr/bin:/bin LC_ALL=C "$program" data.txt "$count" \
    < /dev/null > stdout.txt 2>&1)
  echo "$?" > "$work_dir/$run/status"
done
failed=0
for file in stdout.txt status fitted_curve.txt; do
  if ! cmp -s "$work_dir/first/$file" "$work_dir/second/$file"; then
    echo "the two runs differ in $file:"
    diff "$work_dir/first/$file" "$work_dir/second/$file" | head -n 20
    failed=1
  fi
done
[ "$(cat "$work_dir/first/status")" = 0 ] || { echo "the run did not end with status 0"; failed=1; }
grep -q "BOOTSTRAP ESTIMATES" "$work_dir/first/stdout.txt" || { echo "no bootstrap report"; failed=1; }
[ $failed = 0 ] && echo "two runs on $(basename "$data_file") with $count replications are identical"
exit $failed
