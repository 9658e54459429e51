#!/usr/bin/env bash
# orvan-render beside ffmpeg's loudness meter, on the same 10-minute 48 kHz stereo 24-bit
# pink-noise file, in one run: ffmpeg's EBU R128 pass with true peak (the yardstick: it reads
# the file once and measures it as the report does), orvan-render's full report (read, limit,
# measure input and output, write), and a loudness target (the search's renders and the kept
# one). Each is timed ROUNDS times, the three in turn, and the medians are compared, in wall
# time (the figure that counts) and in CPU time (which other work on the machine disturbs less).
#
#   bench/render-speed.sh [ORVAN_RENDER [WORK_FOLDER]]
#
# The test file is made once and kept in WORK_FOLDER. ffmpeg is installed when missing (as
# root, from Debian). Exits non-zero when a command fails; the ratios are reported, not judged.
set -euo pipefail

render=${1:-build/orvan-render}
work=${2:-build/bench-render}
rounds=${ROUNDS:-3}

if ! command -v ffmpeg > /dev/null; then
    if [ "$(id -u)" = 0 ]; then
        echo "ffmpeg is missing: installing it from Debian"
        apt-get install -y -qq ffmpeg > /dev/null
    else
        echo "render-speed: ffmpeg is missing; install it (apt-get install ffmpeg) and run again" >&2
        exit 1
    fi
fi
[ -x "$render" ] || { echo "render-speed: $render: not built" >&2; exit 1; }

mkdir -p "$work"
input="$work/pink-10min-48k-24bit.wav"
if [ ! -s "$input" ]; then
    echo "making $input (10 minutes of stereo pink noise near full scale)"
    ffmpeg -nostdin -v error -y \
        -filter_complex "anoisesrc=color=pink:sample_rate=48000:duration=600:amplitude=0.9:seed=1[l];anoisesrc=color=pink:sample_rate=48000:duration=600:amplitude=0.9:seed=2[r];[l][r]join=inputs=2:channel_layout=stereo[out]" \
        -map "[out]" -c:a pcm_s24le "$input.partial.wav"
    mv "$input.partial.wav" "$input"
fi

# Times one command: "WALL CPU" in seconds (CPU: user and system, all threads), its output
# kept in $work/last.log.
timed() {
    local TIMEFORMAT='%R %U %S'
    { time "$@" > "$work/last.log" 2>&1; } 2> "$work/time.txt" || { cat "$work/last.log" >&2; echo "render-speed: failed: $*" >&2; exit 1; }
    awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$work/time.txt"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

names=(ffmpeg full loudness)
declare -A wall cpu
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine slows the two-core render more than ffmpeg's one core)"
for round in $(seq "$rounds"); do
    line="round $round:"
    for name in "${names[@]}"; do
        case $name in
            ffmpeg) result=$(timed ffmpeg -nostdin -nostats -hide_banner -i "$input" -af ebur128=peak=true -f null -)
                    # The summary must show the true peak, or ffmpeg did not run its true-peak meter.
                    grep -q "True peak:" "$work/last.log" || { echo "render-speed: ffmpeg printed no true peak" >&2; exit 1; } ;;
            full) result=$(timed "$render" --level -1 "$input" "$work/out.wav") ;;
            loudness) result=$(timed "$render" --loudness -9 "$input" "$work/out.wav") ;;
        esac
        wall[$name]+="${result% *} "
        cpu[$name]+="${result#* } "
        line+=" $name ${result% *} s"
    done
    echo "$line"
done
rm -f "$work/out.wav" "$work/last.log" "$work/time.txt"

declare -A w c
for name in "${names[@]}"; do
    w[$name]=$(median ${wall[$name]})
    c[$name]=$(median ${cpu[$name]})
done
printf '\nmedians of %s rounds, 10 min 48 kHz stereo 24-bit pink noise\n' "$rounds"
printf '%-52s %8s %8s %9s %9s\n' "" "wall s" "CPU s" "wall x" "CPU x"
printf '%-52s %8.2f %8.2f %9s %9s\n' "ffmpeg -af ebur128=peak=true (the yardstick)" "${w[ffmpeg]}" "${c[ffmpeg]}" "1.00" "1.00"
printf '%-52s %8.2f %8.2f %9s %9s\n' "orvan-render --level -1 (full report)" "${w[full]}" "${c[full]}" \
    "$(ratio "${w[full]}" "${w[ffmpeg]}")" "$(ratio "${c[full]}" "${c[ffmpeg]}")"
printf '%-52s %8.2f %8.2f %9s %9s\n' "orvan-render --loudness -9 (search, kept render)" "${w[loudness]}" "${c[loudness]}" \
    "$(ratio "${w[loudness]}" "${w[ffmpeg]}")" "$(ratio "${c[loudness]}" "${c[ffmpeg]}")"
echo "targets (wall time): full report at most 0.80 of ffmpeg's, loudness target at most 2.00"
