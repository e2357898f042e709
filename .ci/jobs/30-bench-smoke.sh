#!/usr/bin/env bash
# Keeps the benchmark script working: one run of its small programs with
# short time limits, every output checked. Times are printed, never judged;
# without beef (not installable here) the table simply lacks its column.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/run.sh --smoke
