#!/usr/bin/env bash
# orvan-render beside ffmpeg's loudness meter, on the same 10-minute 48 kHz stereo 24-bit
# pink-noise file, in one run: ffmpeg's EBU R128 pass with true peak (the yardstick: it reads
# the file once and measures it as the report does), orvan-render's full report (read, limit,
# measure input and output, write), and a loudness target (the search's renders and the kept
# one). Each is timed ROUNDS times, the three in turn, and the medians are compared.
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

# Seconds of wall time of one command, its output kept in $work/last.log.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" > "$work/last.log" 2>&1 || { cat "$work/last.log" >&2; echo "render-speed: failed: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ffmpeg_times=() full_times=() loudness_times=()
for round in $(seq "$rounds"); do
    ffmpeg_times+=("$(seconds ffmpeg -nostdin -nostats -hide_banner -i "$input" -af ebur128=peak=true -f null -)")
    # The summary must show the true peak, or ffmpeg did not run its true-peak meter.
    grep -q "True peak:" "$work/last.log" || { echo "render-speed: ffmpeg printed no true peak" >&2; exit 1; }
    full_times+=("$(seconds "$render" --level -1 "$input" "$work/out.wav")")
    loudness_times+=("$(seconds "$render" --loudness -9 "$input" "$work/out.wav")")
    echo "round $round: ffmpeg ${ffmpeg_times[-1]} s, full report ${full_times[-1]} s, loudness target ${loudness_times[-1]} s"
done
rm -f "$work/out.wav" "$work/last.log"

ffmpeg_s=$(median "${ffmpeg_times[@]}")
full_s=$(median "${full_times[@]}")
loudness_s=$(median "${loudness_times[@]}")
printf '\n%-58s %9s %14s\n' "median of $rounds rounds, 10 min 48 kHz stereo 24-bit" "seconds" "x ffmpeg's"
printf '%-58s %9.2f %14s\n' "ffmpeg -af ebur128=peak=true (one read, one meter)" "$ffmpeg_s" "1.00"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
printf '%-58s %9.2f %14.2f\n' "orvan-render --level -1 (full report)" "$full_s" "$(ratio "$full_s" "$ffmpeg_s")"
printf '%-58s %9.2f %14.2f\n' "orvan-render --loudness -9 (search and kept render)" "$loudness_s" "$(ratio "$loudness_s" "$ffmpeg_s")"
echo "targets: full report at most 0.80 of ffmpeg's time, loudness target at most 2.00"
