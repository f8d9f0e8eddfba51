#!/bin/sh
# groups_scale.sh BUILD_DIR [GROUPS] [REPLICATIONS] -- many small data sets on threads.
#
# Writes a table of one row per level with GROUPS (default 1 000 000) values of its --by
# column, 4 levels of 10 trials each (counts drawn from a logistic curve with a fixed
# seed), then runs quilmera-batch --table on it with -r REPLICATIONS (default 0) at
# --jobs 1 and at --jobs 15, in turn, and prints the wall time, the CPU time and the peak
# memory (/usr/bin/time -v) of each; the two outputs are compared byte for byte. The
# files are removed at the end.
set -eu
build=$1
groups=${2:-1000000}
replications=${3:-0}
work=$(mktemp -d /tmp/quilmera-groups-XXXXXX)
trap 'rm -rf "$work"' EXIT
awk -v groups="$groups" 'BEGIN {
  srand(7)
  print "subject,level,trials,positive"
  for (g = 0; g < groups; ++g) {
    for (l = 1; l <= 4; ++l) {
      p = 1 / (1 + exp(-(l - 2.5) * 1.5))
      k = 0
      for (t = 0; t < 10; ++t) k += rand() < p
      printf "g%d,%d,10,%d\n", g, l, k
    }
  }
}' >"$work/groups.csv"
ls -l "$work/groups.csv"
for jobs in 1 15; do
  echo "== --jobs $jobs, -r $replications"
  /usr/bin/time -v "$build/quilmera-batch" -q -r "$replications" -j "$jobs" \
    --table "$work/groups.csv" --x level --trials trials --positive positive --by subject \
    --criterion 0.5 -o "$work/rows-$jobs.csv" 2>"$work/time-$jobs.txt" || true
  grep -E 'Elapsed|User time|System time|Maximum resident' "$work/time-$jobs.txt"
done
cmp "$work/rows-1.csv" "$work/rows-15.csv" && echo "rows identical at --jobs 1 and 15"
