#!/usr/bin/env bash
# Validates the .ttl files of an LV2 bundle with lv2_validate, against the LV2 schemas that
# lv2-dev installs; fails on any error or warning.
set -euo pipefail
bundle="$1"
shopt -s nullglob
files=("$bundle"/*.ttl)
if [ ${#files[@]} -eq 0 ]; then
    echo "validate: no .ttl files in $bundle" >&2
    exit 1
fi
status=0
report=$(lv2_validate "${files[@]}" 2>&1) || status=$?
echo "$report"

if [ $status -ne 0 ] || grep -qE '^(error|warning):' <<<"$report" || ! grep -q '^Found 0 errors' <<<"$report"; then
    echo "validate: $bundle has findings" >&2
    exit 1
fi
echo "validate: $bundle is valid"
