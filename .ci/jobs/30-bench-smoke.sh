#!/usr/bin/env bash
# Keeps the benchmark scripts working: one run of the speed table's small
# programs with short time limits, every output checked, and the scale table
# at a tenth of a MiB. Times are printed, never judged; without beef (not
# installable here) the speed table simply lacks its column.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x /usr/bin/time ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi
bash bench/run.sh --smoke
bash bench/scale.sh -b build-bench 0.1
