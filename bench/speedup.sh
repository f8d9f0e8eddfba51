#!/bin/sh
# speedup.sh QUILMERA [OLD_QUILMERA] -- whole-process wall time of the bootstrap's threads.
#
# Runs, in turn in one hyperfine call so that the machine's state is shared: 5000
# replications on the 500-level set (bench/data/spread_500.txt) and on the 8-level example
# (examples/detection.txt), each with QUILMERA_THREADS=1 and with every core; with
# OLD_QUILMERA, also that build's sequential runs of both, for comparison. Each run
# happens in a scratch directory (the program writes fitted_curve.txt there); the outputs
# of the threaded and the sequential runs are compared byte for byte first.
set -eu
if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
  echo "usage: speedup.sh QUILMERA [OLD_QUILMERA]" >&2
  exit 2
fi
new=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
old=
if [ "$#" -eq 2 ]; then old=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/data/spread_500.txt" "$here/../examples/detection.txt" "$work/"
cd "$work"
for data in spread_500.txt detection.txt; do
  QUILMERA_THREADS=1 "$new" "$data" 5000 > sequential.txt
  "$new" "$data" 5000 > threaded.txt
  cmp sequential.txt threaded.txt
done
echo "outputs identical at 1 thread and at every core ($(nproc) here)"
set -- -N --warmup 2 --runs 10 \
  -n "500 levels, 1 thread" "env QUILMERA_THREADS=1 $new spread_500.txt 5000" \
  -n "500 levels, all cores" "$new spread_500.txt 5000" \
  -n "8 levels, 1 thread" "env QUILMERA_THREADS=1 $new detection.txt 5000" \
  -n "8 levels, all cores" "$new detection.txt 5000"
if [ -n "$old" ]; then
  set -- "$@" -n "500 levels, previous build" "$old spread_500.txt 5000" \
    -n "8 levels, previous build" "$old detection.txt 5000"
fi
hyperfine "$@"
