#!/usr/bin/env bash
# The reference renders: a fresh set from this build must match the stored hashes bit for bit.
# KORVANE_UPDATE_REFERENCES=1 rewrites the stored list instead (after a deliberate change of sound).
#   tests/tools/reference-renders.sh KORVANE_RENDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=$here/../references/renders.sha256
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
"$here/../../scripts/reference-renders.sh" "$1" "$fresh" "${KORVANE_REFERENCE_JOBS:-6}"
if [ "${KORVANE_UPDATE_REFERENCES:-}" = 1 ]; then
    cp "$fresh" "$list"
    echo "rewrote $list"
    exit 0
fi
if ! diff -u "$list" "$fresh" > "$fresh.diff"; then
    echo "FAIL: renders differ from the stored references (- stored, + this build):"
    sed -n 's/^\([-+]\)[0-9a-f]\{64\}  /\1 /p' "$fresh.diff"
    rm -f "$fresh.diff"
    exit 1
fi
rm -f "$fresh.diff"
echo "all $(wc -l < "$list") reference renders match"
