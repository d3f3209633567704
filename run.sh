#!/usr/bin/env bash
# Installs what is missing, builds incrementally and starts quorix with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
[ -f build/default/CMakeCache.txt ] || cmake --preset default >&2
cmake --build --preset default >&2
exec build/default/bin/quorix "$@"
