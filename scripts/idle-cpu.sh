#!/usr/bin/env bash
# The CPU time an idle open window costs: starts the standalone application under a virtual X
# display with a scratch home, lets it settle for 4 s, then prints the whole process's CPU time
# (all threads, user and system) over SECONDS as a share of one core.
#   scripts/idle-cpu.sh build/Orvan_artefacts/Release/Standalone/Orvan 30
set -euo pipefail
app="$(realpath "${1:?usage: idle-cpu.sh STANDALONE [SECONDS]}")"
seconds="${2:-30}"

home="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
HOME="$home" xvfb-run -a -s "-screen 0 1280x1024x24" "$app" >/dev/null 2>&1 &
sleep 4
pid="$(pgrep -n -f "^$app")"

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before="$(ticks)"
sleep "$seconds"
after="$(ticks)"
awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    'BEGIN { printf "idle window: %.2f %% of a core over %d s\n", 100 * t / hz / s, s }'
