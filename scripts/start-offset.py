#!/usr/bin/env python3
"""Renders a file twice, once as it is and once started later by some frames of silence, and
says how much the two limited results differ once lined up again.

    scripts/start-offset.py build/orvan-render tools/render/example/dnb-hot.flac [FRAMES] [LEVEL]

The limiter measures each half-wave where it lies in its 30 ms delay ring, so the same
material started at another position can be limited slightly differently."""
import os
import struct
import subprocess
import sys
import tempfile


def read_float_wav(path):
    """Frames of a 32-bit float WAV, as a list of per-channel lists, and its header facts."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, channels, rate, samples = 12, 0, 0, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            _, channels, rate = struct.unpack_from("<HHI", body)
        elif tag == b"data":
            samples = struct.unpack(f"<{len(body) // 4}f", body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if samples is None or channels == 0:
        sys.exit(f"{path}: no audio")
    return [samples[c::channels] for c in range(channels)], rate


def write_float_wav(path, channels, rate):
    frames = len(channels[0])
    interleaved = [channels[c][i] for i in range(frames) for c in range(len(channels))]
    body = struct.pack(f"<{len(interleaved)}f", *interleaved)
    fmt = struct.pack("<HHIIHHH", 3, len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32, 0)
    fact = struct.pack("<I", frames)
    riff = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<I", 4) + fact \
        + b"data" + struct.pack("<I", len(body)) + body
    open(path, "wb").write(b"RIFF" + struct.pack("<I", len(riff)) + riff)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    render, source = sys.argv[1], sys.argv[2]
    offset = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    level = sys.argv[4] if len(sys.argv) > 4 else "-1"
    with tempfile.TemporaryDirectory() as scratch:
        plain = os.path.join(scratch, "plain.wav")
        subprocess.run([render, "--off", "--float", source, plain], check=True, stdout=subprocess.DEVNULL)
        channels, rate = read_float_wav(plain)
        later = os.path.join(scratch, "later.wav")
        write_float_wav(later, [[0.0] * offset + list(c) for c in channels], rate)
        results = []
        for name in (plain, later):
            out = name + ".limited.wav"
            subprocess.run([render, "--float", "--level", level, name, out], check=True, stdout=subprocess.DEVNULL)
            results.append(read_float_wav(out)[0])
    first, second = results
    total = differing = 0
    largest = 0.0
    for a, b in zip(first, second):
        for x, y in zip(a, b[offset:]):
            total += 1
            if x != y:
                differing += 1
                largest = max(largest, abs(x - y))
    shown = f"{20 * __import__('math').log10(largest):.1f} dBFS" if largest > 0 else "none"
    print(f"started {offset} frames later at level {level} dB: {differing} of {total} samples differ "
          f"({100.0 * differing / total:.1f} %), the largest difference {shown}")


if __name__ == "__main__":
    main()
