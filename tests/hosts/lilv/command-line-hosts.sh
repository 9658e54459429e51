#!/usr/bin/env bash
# Debian's command-line LV2 hosts run Orvan from LV2_PATH and give the renderer's bits:
# lv2apply (lilv's reference host) and lv2file, at -3 dB on a stereo and a mono float WAV,
# against `orvan-render --keep-latency --float --level -3` on the same files.
# Usage: command-line-hosts.sh ORVAN_RENDER PLUGIN_URI
set -euo pipefail
render="$1"
uri="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Hot programme material with peaks well above the ceiling, as 32-bit float WAV (the hosts
# write what they read, so float in gives float out).
python3 - "$work" <<'PY'
import math, random, struct, sys
def write(path, channels, frames, rate=48000):
    random.seed(7)
    data = bytearray()
    for i in range(frames):
        t = i / rate
        burst = 1.9 if (i // 2400) % 3 == 0 else 0.5
        for ch in range(channels):
            v = burst * math.sin(2 * math.pi * (110 + 17 * ch) * t) + 0.2 * math.sin(2 * math.pi * 7300 * t) + 0.05 * (random.random() * 2 - 1)
            data += struct.pack('<f', v)
    fmt = struct.pack('<HHIIHH', 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + bytes(data)
    open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
write(sys.argv[1] + '/stereo.wav', 2, 48000)
write(sys.argv[1] + '/mono.wav', 1, 30000)
PY

# The samples of a WAV file's data chunk, whatever other chunks the writer adds.
samples() {
    python3 - "$1" <<'PY'
import struct, sys
raw = open(sys.argv[1], 'rb').read()
pos = 12
while pos + 8 <= len(raw):
    ident, size = raw[pos:pos + 4], struct.unpack('<I', raw[pos + 4:pos + 8])[0]
    if ident == b'data':
        sys.stdout.buffer.write(raw[pos + 8:pos + 8 + size])
        break
    pos += 8 + size + (size & 1)
PY
}

status=0
for variant in stereo mono; do
    target="$uri"
    [ "$variant" = mono ] && target="$uri#mono"
    in="$work/$variant.wav"
    "$render" --keep-latency --float --level -3 "$in" "$work/$variant-render.wav" >/dev/null
    lv2apply -c level -3 -i "$in" -o "$work/$variant-lv2apply.wav" "$target"
    lv2file -p level:-3 -i "$in" -o "$work/$variant-lv2file.wav" "$target" >/dev/null

    samples "$work/$variant-render.wav" >"$work/$variant-render.raw"
    if [ ! -s "$work/$variant-render.raw" ]; then
        echo "$variant: the renderer wrote no samples" >&2
        status=1
    fi
    for host in lv2apply lv2file; do
        samples "$work/$variant-$host.wav" >"$work/$variant-$host.raw"
        if cmp -s "$work/$variant-render.raw" "$work/$variant-$host.raw"; then
            echo "$variant, $host: $(stat -c %s "$work/$variant-$host.raw") bytes of samples, identical to orvan-render"
        else
            echo "$variant, $host: differs from orvan-render ($(cmp "$work/$variant-render.raw" "$work/$variant-$host.raw" 2>&1 || true))" >&2
            status=1
        fi
    done
done
exit $status
