#!/usr/bin/env bash
# scripts/install-deps runs before ./run.sh starts quorix, whose standard output may go to a file:
# whatever the installer and apt say must go to standard error. dpkg-query, apt-get and sudo are
# stand-ins here: every package reads as missing, and apt-get talks on its standard output as the
# real one does.
set -euo pipefail
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
cat > "$dir/bin/dpkg-query" <<'TOOL'
#!/bin/sh
exit 1
TOOL
cat > "$dir/bin/apt-get" <<'TOOL'
#!/bin/sh
echo "apt-get $1 progress"
echo "$*" >> "$APT_CALLS"
TOOL
cat > "$dir/bin/sudo" <<'TOOL'
#!/bin/sh
exec "$@"
TOOL
chmod +x "$dir/bin/"*

APT_CALLS=$dir/calls PATH=$dir/bin:$PATH bash "$script" > "$dir/out" 2> "$dir/err"

fail=0
if [ -s "$dir/out" ]; then
  echo "install-deps wrote to standard output:"; cat "$dir/out"; fail=1
fi
for step in update install; do
  if ! grep -q "^apt-get $step progress$" "$dir/err"; then
    echo "apt-get $step's output is not on standard error:"; cat "$dir/err"; fail=1
  fi
done
if ! grep -q '^install .*libpoco-dev' "$dir/calls"; then
  echo "apt-get was not asked to install the missing packages:"; cat "$dir/calls"; fail=1
fi
exit $fail
