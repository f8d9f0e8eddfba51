#!/usr/bin/env bash
# install-deps.sh PURPOSE... -- installs the Debian packages that PURPOSE needs and this
# machine lacks.
#
#   build  build the program: compiler, CMake, Ninja
#   test   build, and run the whole test suite (ctest), the Python module's and the R
#          package's included
#   ci     test, and everything else .ci/run does: benchmarks, clang, libFuzzer, the
#          browser that opens the HTML report, and Slurm with munge for the job array
#
# Each purpose includes the ones above it. A package counts as present when dpkg has it
# installed, whatever commands or files other packages provide. When nothing is missing
# the script prints nothing and changes nothing; otherwise it runs apt-get update once,
# then apt-get install of the missing packages only, through sudo unless run as root.
set -euo pipefail

# One line per purpose: the packages it adds to the purpose before it.
# cairo draws the plots (found with pkg-config); they need a font at run time. libpng and
# zlib encode the PNG plots.
build_packages=(g++ cmake ninja-build libcli11-dev nlohmann-json3-dev libcsv-dev libboost-math-dev
                pkg-config libcairo2-dev libpng-dev zlib1g-dev fonts-dejavu-core)
# The test command builds and tests the Python module too: pybind11 and Python's headers
# to build it, pytest, NumPy and pandas to test it, pip, venv, setuptools and wheel for
# pip install . in a virtual environment. R checks the exact fitter against its glm; the
# R package is built with r-base-dev's tools (make among them) and Rcpp, and tested with
# testthat.
test_packages=(libgtest-dev python3 pybind11-dev python3-dev python3-pytest python3-numpy
               python3-pandas python3-pip python3-venv python3-setuptools python3-wheel
               r-base-core r-base-dev r-cran-rcpp r-cran-testthat)
# libFuzzer and clang's sanitizer runtimes come with libclang-rt-<version>-dev.
# chromium opens the HTML report in the browser test (which skips itself without it).
# slurm-wlm and munge run the README's job array on a private cluster, parallel its GNU
# parallel example (each test skips itself without them).
ci_packages=(libbenchmark-dev clang libclang-rt-14-dev chromium slurm-wlm munge parallel)

usage() {
  echo "usage: install-deps.sh {build|test|ci}..." >&2
  exit 2
}

# The packages of one purpose, its predecessors' included.
packages_for() {
  case $1 in
    build) echo "${build_packages[@]}" ;;
    test) echo "$(packages_for build) ${test_packages[@]}" ;;
    ci) echo "$(packages_for test) ${ci_packages[@]}" ;;
    *) echo "install-deps.sh: unknown purpose '$1'" >&2; usage ;;
  esac
}

# Succeeds when dpkg records PACKAGE as installed ("install ok installed", or "hold ok
# installed" for a held one); a removed package that left its configuration files behind
# ("deinstall ok config-files"), a half-installed one or one never seen counts as missing.
# A package installed for several architectures gives one line each.
is_installed() {
  local status
  status=$(dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null) || return 1
  [[ $status$'\n' == *$' ok installed\n'* ]]
}

[ $# -gt 0 ] || usage
wanted=()
for purpose in "$@"; do
  list=$(packages_for "$purpose") || exit 2
  read -r -a packages <<<"$list"
  wanted+=("${packages[@]}")
done

missing=()
declare -A seen=()
for package in "${wanted[@]}"; do
  [ -z "${seen[$package]:-}" ] || continue
  seen[$package]=1
  is_installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install-deps.sh: missing ${missing[*]}; installing them needs root or sudo" >&2
  exit 1
fi
echo "install-deps.sh: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
