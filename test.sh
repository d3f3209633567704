#!/usr/bin/env bash
# Installs what is missing, builds one preset (default, asan or tsan) and runs the whole suite.
# Arguments after the preset go to ctest (e.g. -LE single-threaded, -R imu9).
set -euo pipefail
cd "$(dirname "$0")"
preset=${1:-default}
shift || true
case "$preset" in default|asan|tsan) ;; *) echo "usage: $0 [default|asan|tsan] [ctest arguments...]" >&2; exit 2 ;; esac
scripts/install-deps
cmake --preset "$preset"
cmake --build --preset "$preset"
# Twice as many tests as cores: most cases spend their time waiting on the programs they run.
ctest --preset "$preset" -j "$(( $(nproc) * 2 ))" "$@"
