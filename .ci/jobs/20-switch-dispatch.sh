#!/usr/bin/env bash
# The optimising engine built with its portable switch dispatch instead of
# computed goto, and the whole test suite (the differential test included)
# run against that build.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq g++ cmake make libgtest-dev >/dev/null
fi

rm -rf build-switch
cmake -S . -B build-switch -DXBF_DISPATCH=switch
cmake --build build-switch -j4
ctest --test-dir build-switch -j4 --output-on-failure
