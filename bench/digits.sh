#!/bin/sh
# digits.sh BUILD_DIR OUT_DIR [REFERENCE_DIR] -- every digit of a set of runs, for changes
# that must not change one (speed-ups of the fitter and the bootstrap).
#
# Runs BUILD_DIR's quilmera-batch on every data file of tests/e2e, examples/ and
# bench/data with a table of model settings (the default exact fit, --compatible, 2AFC,
# a free lapse rate, every sigmoid, a log axis, BCa, the Monte-Carlo goodness of fit,
# one thread and every core), keeping each run's rows and its every accepted replicate
# (--replicates), and quilmera itself on the examples; writes them into OUT_DIR. With
# REFERENCE_DIR (the OUT_DIR of an earlier build), compares the two byte for byte and
# exits 1 when any file differs. Takes a minute or two on a quiet machine.
set -eu
if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then
  echo "usage: digits.sh BUILD_DIR OUT_DIR [REFERENCE_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
batch="$build/quilmera-batch"

# Every data file, in a fixed order.
files=$(cd "$top" && ls tests/e2e/*/data.txt examples/*.txt bench/data/*.txt)

# name|options (word-split on purpose)
settings='default|-r 1000
default_j1|-r 1000 -j 1
compatible|--compatible -r 1000
compatible_j1|--compatible -r 1000 -j 1
afc2|--afc 2 -r 1000
afc2_lapse|--afc 2 --lapse-max 0.06 -r 1000
afc2_lapse_j1|--afc 2 --lapse-max 0.06 -r 1000 -j 1
lapse_free|--lapse-max 0.06 -r 500
fixed_lapse|--guess 0.1 --lapse 0.02 -r 500
sigmoids|--sigmoid normal,logistic,gumbel,rgumbel,weibull,cauchy -r 500
sigmoids_afc2_lapse|--afc 2 --lapse-max 0.06 --sigmoid normal,logistic,gumbel,rgumbel,weibull,cauchy -r 300
log_x|--log-x --sigmoid weibull,gumbel,cauchy -r 500
bca|--interval bca -r 1000
bca_afc2_lapse|--interval bca --afc 2 --lapse-max 0.06 -r 500
gof_2000|--gof -r 2000
gof_2000_j15|--gof -r 2000 -j 15
criteria|--criterion 0.3,0.5,0.8 -r 500'

cd "$top"
echo "$settings" | while IFS='|' read -r name options; do
  # shellcheck disable=SC2086
  "$batch" -q --exit-zero-on-row-errors $options --replicates "$out/$name.replicates.csv" \
    $files > "$out/$name.csv" 2> "$out/$name.stderr" || true
done
"$batch" -q -r 5000 -j 15 bench/data/spread_500.txt --replicates "$out/spread_500.replicates.csv" \
  > "$out/spread_500.csv" 2> "$out/spread_500.stderr" || true

# The console program on the examples, in a scratch directory (it writes fitted_curve.txt).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for f in examples/detection.txt examples/two_afc.txt examples/caution.txt; do
  name=console_$(basename "$f" .txt)
  (cd "$scratch" && "$build/quilmera" "$top/$f" 2000 > "$out/$name.txt" 2>&1 || true
   cp fitted_curve.txt "$out/$name.curve.txt" 2> /dev/null || true)
done

if [ "$#" -eq 3 ]; then
  ref=$(cd "$3" && pwd)
  status=0
  for f in "$ref"/*; do
    b=$(basename "$f")
    if ! cmp -s "$f" "$out/$b"; then
      echo "differs: $b" >&2
      status=1
    fi
  done
  [ "$status" -eq 0 ] && echo "every output identical to $ref ($(ls "$ref" | wc -l) files)"
  exit "$status"
fi
