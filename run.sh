#!/usr/bin/env bash
# Installs what is missing, builds the programs (quorix, pellix, kubivo and their libraries; not the
# tests, benchmarks or module images, which ./test.sh builds) and starts quorix with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
[ -f build/default/CMakeCache.txt ] || cmake --preset default >&2
cmake --build --preset default --target quorix pellix kubivo >&2
exec build/default/bin/quorix "$@"
