#!/usr/bin/env bash
# The threaded engine built with its portable switch dispatch instead of
# computed goto, and the whole test suite (the differential test included)
# run against that build.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install "${ci_packages[@]}"

rm -rf build-switch
cmake -S . -B build-switch -DXBF_DISPATCH=switch -DXBF_WERROR=ON
cmake --build build-switch -j4
ctest --test-dir build-switch -j4 --output-on-failure
