#!/bin/sh
# table_scale.sh BUILD_DIR [ROWS] -- the table reader on a large table of single trials.
#
# Writes ROWS (default 10 000 000) trial rows to a temporary file (about 100 MB for the
# default: 40 observers x 5 conditions x 10 levels, all 200 groups interleaved), then measures with /usr/bin/time -v the read-only program table_read
# (built with -DQUILMERA_BENCH=ON) on 1 and on 15 threads, pandas' read_csv and groupby
# of the same file (table_pandas.py) and the whole quilmera-batch --table run with -r 0,
# and prints their time and peak memory. The file is removed at the end.
set -eu
build=$1
rows=${2:-10000000}
table=$(mktemp /tmp/quilmera-table-XXXXXX.csv)
trap 'rm -f "$table"' EXIT
awk -v rows="$rows" 'BEGIN {
  srand(1996)
  print "observer,condition,level,response"
  for (i = 0; i < rows; ++i) {
    level = i % 10 + 1
    printf "s%d,c%d,%.1f,%d\n", int(i / 10) % 40, int(i / 400) % 5, level * 0.5,
           rand() < level / 11
  }
}' >"$table"
ls -l "$table"
measure() {
  /usr/bin/time -v "$@" 2>/tmp/quilmera-table-time.$$ >/tmp/quilmera-table-out.$$ || true
  tail -n 3 /tmp/quilmera-table-out.$$
  grep -E 'Elapsed|Maximum resident' /tmp/quilmera-table-time.$$
  rm -f /tmp/quilmera-table-time.$$ /tmp/quilmera-table-out.$$
}
for threads in 1 15; do
  echo "== table_read on $threads thread(s) (read and aggregate only)"
  measure "$build/bench/table_read" "$table" level response observer,condition "$threads"
done
echo "== pandas: read_csv and groupby (table_pandas.py)"
measure /usr/bin/python3 "$(dirname "$0")/table_pandas.py" "$table" observer,condition level \
  response
echo "== quilmera-batch --table, -r 0 (200 groups fitted)"
measure "$build/quilmera-batch" -q -r 0 --table "$table" --x level --response response \
  --by observer,condition --criterion 0.5
