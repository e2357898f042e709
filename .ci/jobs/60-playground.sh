#!/usr/bin/env bash
# The browser playground: the core builds to WebAssembly with Debian's
# emscripten, and the page passes its suite in headless Debian chromium,
# which puppeteer-core drives (no browser is ever downloaded). The page's
# runs are compared with the command-line xbf built here too.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  packages=(g++ cmake make emscripten node-acorn chromium)
  # A Node.js from elsewhere (one that brings its own npm) stays as it is:
  # Debian's npm would conflict with it.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
  apt-get install -y -qq "${packages[@]}" >/dev/null
fi
# emscripten's optimiser loads acorn from Debian's node-acorn.
export NODE_PATH=/usr/share/nodejs
export PUPPETEER_SKIP_DOWNLOAD=1

echo "--- command-line xbf"
rm -rf build-playground-cli
cmake -S . -B build-playground-cli -DXBF_BUILD_TESTS=OFF >/dev/null
cmake --build build-playground-cli -j4 --target xbf >/dev/null

echo "--- the page"
rm -rf build-web
cmake --preset playground >/dev/null
cmake --build --preset playground -j4 >/dev/null

echo "--- browser suite"
(cd web/tests && npm ci --no-audit --no-fund >/dev/null)
XBF_BINARY="$PWD/build-playground-cli/xbf" XBF_SCREENSHOT="$PWD/build-web/playground.png" \
  node --test --test-reporter=tap web/tests/
echo "playground job: ok (screenshot in build-web/playground.png)"
