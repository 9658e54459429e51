#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers into corpus/state/ and corpus/render-input/.

State seeds are valid blobs and the ways a blob goes wrong in the field: truncated, another
magic, length fields that lie, broken or hostile XML, other encodings. Render input seeds
are small valid WAV, AIFF and FLAC files and the ways a sound file goes wrong: sizes left
unstated by a stream writer, cut files, odd chunks, headers that claim what the bytes do
not hold. Files the fuzzers found on their own (crash-*, timeout-*, slow-unit-*, oom-*)
are kept next to them as regression cases and are never rewritten by this script."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "state")
os.makedirs(out, exist_ok=True)

DECL = b'<?xml version="1.0" encoding="UTF-8"?> '


def blob(xml, length=None, magic=b"VC2!", terminator=b"\0"):
    if isinstance(xml, str):
        xml = xml.encode("utf-8")
    n = len(xml) if length is None else length
    return magic + struct.pack("<i" if n < 0 else "<I", n) + xml + terminator


def element(attrs, tag="MYPLUGINSETTINGS"):
    return DECL + ("<%s %s/>" % (tag, attrs)).encode("utf-8")


# ---- Render input: the first byte picks the path (0: a file, 1: standard input).

def tone(frames, channels, bits):
    """Interleaved integer samples of a quiet ramp, as signed values of `bits` bits."""
    top = 1 << (bits - 1)
    return [[((i * 37 + ch * 1000) % (top // 2)) - top // 4 for ch in range(channels)] for i in range(frames)]


def pcm_bytes(frames, bits, big_endian=False, unsigned8=True, as_float=False):
    out = bytearray()
    for frame in frames:
        for v in frame:
            if as_float:
                out += struct.pack(">f" if big_endian else "<f", v / float(1 << 23))
            elif bits == 8:
                out.append(((v + 128) if unsigned8 else v) & 0xFF)
            else:
                size = (bits + 7) // 8
                out += (v & ((1 << (8 * size)) - 1)).to_bytes(size, "big" if big_endian else "little")
    return bytes(out)


def chunk(tag, body, size=None, big_endian=False):
    n = len(body) if size is None else size
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack(">I" if big_endian else "<I", n) + body + pad


def wav(channels=2, rate=44100, bits=16, frames=500, tag=1, data_size=None, riff_size=None, extra=b"",
        fmt_body=None, as_float=False, after=b"", block_align=None, rf64=False, cut=0):
    samples = pcm_bytes(tone(frames, channels, 24 if as_float else bits), bits, as_float=as_float)
    frame_bytes = channels * bits // 8
    fmt = fmt_body if fmt_body is not None else struct.pack(
        "<HHIIHH", tag, channels & 0xFFFF, rate, rate * frame_bytes & 0xFFFFFFFF,
        (frame_bytes if block_align is None else block_align) & 0xFFFF, bits)
    body = b"WAVE"
    if rf64:
        body += chunk(b"ds64", struct.pack("<QQQI", 0, len(samples), frames, 0))
    body += chunk(b"fmt ", fmt) + extra + chunk(b"data", samples, data_size) + after
    head = b"RF64" + struct.pack("<I", 0xFFFFFFFF) if rf64 else b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size)
    data = head + body
    return data[:len(data) - cut] if cut else data


def extensible(channels, rate, bits, sub_tag, valid_bits=None, length=40):
    frame_bytes = channels * bits // 8
    body = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * frame_bytes, frame_bytes, bits, 22,
                       valid_bits or bits, 3 if channels == 2 else 4)
    body += struct.pack("<I", sub_tag) + bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
    return body[:length]


def extended(rate):
    """An 80-bit extended float, as AIFF states its rate."""
    if rate == 0:
        return bytes(10)
    import math
    mantissa, exponent = math.frexp(rate)
    return struct.pack(">HQ", 16383 + exponent - 1, int(mantissa * (1 << 64)))


def aiff(channels=2, rate=44100, bits=16, frames=500, comm_frames=None, ssnd_size=None, compression=None,
         offset=0, rate_bytes=None, as_float=False, cut=0):
    little = compression == b"sowt"
    samples = pcm_bytes(tone(frames, channels, 24 if as_float else bits), bits, big_endian=not little,
                        unsigned8=False, as_float=as_float)
    comm = struct.pack(">HIH", channels & 0xFFFF, frames if comm_frames is None else comm_frames, bits)
    comm += rate_bytes if rate_bytes is not None else extended(rate)
    if compression is not None:
        comm += compression + b"\x04none"
    ssnd = struct.pack(">II", offset, 0) + samples
    body = (b"AIFC" if compression is not None else b"AIFF") + chunk(b"COMM", comm, big_endian=True)
    body += chunk(b"SSND", ssnd, ssnd_size, big_endian=True)
    data = b"FORM" + struct.pack(">I", len(body)) + body
    return data[:len(data) - cut] if cut else data


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def flac(channels=2, rate=44100, bits=16, frames=2000, total=None, block=1024, cut=0):
    """A FLAC file of verbatim subframes, the simplest frames the format has."""
    samples = tone(frames, channels, bits)
    info = struct.pack(">HH", block, block) + bytes(6)
    stated = frames if total is None else total
    packed = (rate << 44) | ((channels - 1) << 41) | ((bits - 1) << 36) | stated
    info += packed.to_bytes(8, "big") + bytes(16)
    out = b"fLaC" + bytes([0x80]) + len(info).to_bytes(3, "big") + info
    for number, start in enumerate(range(0, frames, block)):
        part = samples[start:start + block]
        header = bytes([0xFF, 0xF8, 0x70, ((channels - 1) << 4)]) + bytes([number]) + struct.pack(">H", len(part) - 1)
        header += bytes([crc8(header)])
        body = b""
        for ch in range(channels):
            body += b"\x02" + b"".join((frame[ch] & ((1 << bits) - 1)).to_bytes(bits // 8, "big") for frame in part)
        frame_bytes = header + body
        out += frame_bytes + struct.pack(">H", crc16(frame_bytes))
    return out[:len(out) - cut] if cut else out


def render_input_seeds():
    unstated = 0xFFFFFFFF
    files = {
        "wav16-stereo": wav(),
        "wav8-mono": wav(channels=1, bits=8, frames=301),
        "wav24-mono-odd": wav(channels=1, bits=24, frames=333),
        "wav32-int": wav(bits=32),
        "wav-float": wav(bits=32, tag=3, as_float=True, extra=chunk(b"fact", struct.pack("<I", 500))),
        "wav-float-18-byte-fmt": wav(channels=1, bits=32, as_float=True,
                                     fmt_body=struct.pack("<HHIIHHH", 3, 1, 48000, 192000, 4, 32, 0)),
        "wav-extensible-24": wav(bits=24, fmt_body=extensible(2, 48000, 24, 1)),
        "wav-extensible-float": wav(channels=1, bits=32, as_float=True, fmt_body=extensible(1, 48000, 32, 3)),
        "wav-extensible-20-in-24": wav(bits=24, fmt_body=extensible(2, 48000, 24, 1, valid_bits=20)),
        "wav-extensible-short": wav(bits=24, fmt_body=extensible(2, 48000, 24, 1, length=24)),
        "wav-extensible-unknown-guid": wav(bits=16, fmt_body=extensible(2, 44100, 16, 0x55)),
        "wav-rf64": wav(rf64=True, data_size=unstated),
        "wav-rf64-no-ds64-size": wav(rf64=False, riff_size=unstated, data_size=unstated),
        "wav-data-unstated": wav(data_size=unstated, riff_size=unstated),
        "wav-data-zero": wav(data_size=0, riff_size=0),
        "wav-data-past-end": wav(data_size=1 << 30),
        "wav-data-past-end-half-frame": wav(data_size=1 << 20, cut=3),
        "wav-cut-mid-frame": wav(cut=1),
        "wav-riff-size-small": wav(riff_size=12),
        "wav-65535-channels": wav(channels=65535, frames=0, data_size=131070),
        "wav-0-channels": wav(channels=0, frames=0, data_size=64),
        "wav-3-channels": wav(channels=3, frames=40),
        "wav-rate-0": wav(rate=0),
        "wav-rate-huge": wav(rate=0xFFFFFFFF),
        "wav-64-bit-float": wav(bits=64, tag=3, frames=50),
        "wav-12-bit": wav(bits=12, frames=50, block_align=4),
        "wav-block-align-lies": wav(block_align=8),
        "wav-compressed-adpcm": wav(tag=0x11),
        "wav-fmt-short": wav(fmt_body=b"\x01\x00\x02\x00"),
        "wav-no-fmt": b"RIFF" + struct.pack("<I", 20) + b"WAVE" + chunk(b"data", bytes(16)),
        "wav-no-data": b"RIFF" + struct.pack("<I", 28) + b"WAVE" + chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)),
        "wav-data-before-fmt": b"RIFF\xff\xff\xff\xffWAVE" + chunk(b"data", bytes(400)) + chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)),
        "wav-list-before-data": wav(extra=chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 9) + b"Lavf60.3\0\0")),
        "wav-odd-chunk-padded": wav(extra=chunk(b"odd ", b"abc")),
        "wav-bext-claims-4gb": wav(extra=b"bext" + struct.pack("<I", 0xFFFFFFF0) + bytes(16)),
        "wav-cue-claims-huge": wav(extra=b"cue " + struct.pack("<I", 0x7FFFFFF0) + bytes(8)),
        "wav-junk-then-data": wav(extra=chunk(b"JUNK", bytes(28))),
        "wav-chunk-after-data": wav(after=chunk(b"LIST", b"INFO")),
        "wav-many-empty-chunks": wav(extra=b"".join(chunk(b"emp%d" % (i % 10), b"") for i in range(2000))),
        "aiff16-stereo": aiff(),
        "aiff8-mono": aiff(channels=1, bits=8, frames=301),
        "aiff24-mono-odd": aiff(channels=1, bits=24, frames=333),
        "aiff32-int": aiff(bits=32),
        "aifc-sowt": aiff(compression=b"sowt"),
        "aifc-none": aiff(compression=b"NONE"),
        "aifc-fl32": aiff(bits=32, compression=b"fl32", as_float=True),
        "aifc-fl64": aiff(bits=64, compression=b"fl64", frames=40),
        "aifc-ulaw": aiff(bits=16, compression=b"ulaw"),
        "aiff-ssnd-past-end": aiff(ssnd_size=1 << 30),
        "aiff-ssnd-unstated": aiff(ssnd_size=unstated),
        "aiff-comm-frames-zero": aiff(comm_frames=0),
        "aiff-comm-frames-past-end": aiff(comm_frames=1 << 31),
        "aiff-ssnd-offset-huge": aiff(offset=0xFFFFFFF0),
        "aiff-65535-channels": aiff(channels=65535, frames=0, comm_frames=1),
        "aiff-rate-infinite": aiff(rate_bytes=b"\x7f\xff" + bytes(8)),
        "aiff-rate-negative": aiff(rate_bytes=b"\xc0\x0e\xac\x44" + bytes(6)),
        "aiff-rate-tiny": aiff(rate_bytes=b"\x00\x01\x80" + bytes(7)),
        "aiff-cut": aiff(cut=7),
        "aiff-12-bit": aiff(bits=12, frames=40),
        "flac16-stereo": flac(),
        "flac24-mono": flac(channels=1, bits=24, frames=1500),
        "flac-total-unknown": flac(total=0),
        "flac-total-past-end": flac(total=100000),
        "flac-cut": flac(cut=900),
        "flac-8-channels": flac(channels=8, frames=100, block=100),
        "not-audio": b"not audio at all\n",
        "id3-then-nothing": b"ID3\x04\x00\x00\x00\x00\x00\x10" + bytes(16),
    }
    seeds = {}
    for name, data in files.items():
        seeds["file-" + name] = b"\x00" + data
    for name in ("wav16-stereo", "wav-float", "wav-data-unstated", "wav-data-zero", "wav-data-past-end",
                 "wav-65535-channels", "wav32-int", "wav-list-before-data", "aiff16-stereo", "flac16-stereo"):
        seeds["stream-" + name] = b"\x01" + files[name]
    seeds["stream-empty"] = b"\x01"
    return seeds


valid = element('dbEnable="1" dbMain="-0.1000000014901161"')
seeds = {
    "valid-default": blob(valid),
    "valid-off-low": blob(element('dbEnable="0" dbMain="-6.0"')),
    "valid-fraction-switch": blob(element('dbEnable="0.7" dbMain="-1.234"')),
    "valid-lowercase-tag": blob(element('dbEnable="1" dbMain="-3"', tag="myPluginSettings")),
    "valid-no-declaration": blob(b'<MYPLUGINSETTINGS dbEnable="1" dbMain="-2.5"/>'),
    "valid-children": blob(DECL + b'<MYPLUGINSETTINGS dbEnable="1" dbMain="-2"><A><B x="1"/></A>text</MYPLUGINSETTINGS>'),
    "values-out-of-range": blob(element('dbEnable="2" dbMain="-20"')),
    "values-not-numbers": blob(element('dbEnable="on" dbMain="loud"')),
    "values-nan-inf": blob(element('dbEnable="nan" dbMain="inf"')),
    "values-exponent": blob(element('dbEnable="1e308" dbMain="-1e400"')),
    "values-hex-and-space": blob(element('dbEnable=" 0x1" dbMain="  -3.5dB"')),
    "missing-attributes": blob(element("")),
    "attribute-caps": blob(element('DBENABLE="0" DBMAIN="-4"')),
    "duplicate-attributes": blob(element('dbMain="-1" dbMain="-5" dbEnable="1" dbEnable="0"')),
    "other-tag": blob(element('dbEnable="1" dbMain="-1"', tag="OTHERSETTINGS")),
    "empty": b"",
    "eight-bytes": b"VC2!\x05\x00\x00\x00",
    "nine-bytes": b"VC2!\x01\x00\x00\x00<",
    "truncated-header": valid[:6],
    "truncated-xml": blob(valid)[:40],
    "truncated-no-terminator": blob(valid, terminator=b""),
    "wrong-magic": blob(valid, magic=b"VC2?"),
    "magic-big-endian": blob(valid, magic=b"!2CV"),
    "length-zero": blob(valid, length=0),
    "length-negative": blob(valid, length=-1),
    "length-min-int": blob(valid, length=-(2 ** 31)),
    "length-huge": blob(valid, length=0x7FFFFFFF),
    "length-all-ones": struct.pack("<4sI", b"VC2!", 0xFFFFFFFF) + valid + b"\0",
    "length-short": blob(valid, length=20),
    "embedded-zero": blob(DECL + b'<MYPLUGINSETTINGS dbEnable="1"\0 dbMain="-3"/>'),
    "leading-zero": blob(b"\0" + valid),
    "malformed-unclosed": blob(DECL + b'<MYPLUGINSETTINGS dbEnable="1" dbMain="-3"'),
    "malformed-quote": blob(DECL + b'<MYPLUGINSETTINGS dbEnable="1 dbMain=-3/>'),
    "malformed-mismatch": blob(DECL + b"<MYPLUGINSETTINGS><a></b></MYPLUGINSETTINGS>"),
    "malformed-two-roots": blob(element('dbEnable="1"') + b"<MYPLUGINSETTINGS/>"),
    "entities": blob(DECL + b'<MYPLUGINSETTINGS dbEnable="&#49;" dbMain="&#x2D;3&amp;"/>'),
    "entity-unknown": blob(DECL + b'<MYPLUGINSETTINGS dbEnable="&nope;" dbMain="&#99999999999;"/>'),
    "dtd-entity": blob(b'<?xml version="1.0"?><!DOCTYPE M [<!ENTITY e "-4">]><MYPLUGINSETTINGS dbEnable="1" dbMain="&e;"/>'),
    "dtd-entity-nested": blob(b'<!DOCTYPE M [<!ENTITY a "&b;&b;"><!ENTITY b "&c;&c;"><!ENTITY c "-1">]>'
                              b'<MYPLUGINSETTINGS dbMain="&a;"/>'),
    "dtd-entity-self": blob(b'<!DOCTYPE M [<!ENTITY a "&a;">]><MYPLUGINSETTINGS dbMain="&a;"/>'),
    "dtd-external": blob(b'<!DOCTYPE M SYSTEM "/etc/passwd"><MYPLUGINSETTINGS dbMain="&x;"/>'),
    "comment-cdata": blob(DECL + b'<!-- c --><MYPLUGINSETTINGS dbEnable="1"><![CDATA[<<>>]]></MYPLUGINSETTINGS>'),
    "deep-nesting-small": blob(DECL + b"<MYPLUGINSETTINGS>" + b"<a>" * 200 + b"</a>" * 200 + b"</MYPLUGINSETTINGS>"),
    "deep-nesting": blob(DECL + b"<MYPLUGINSETTINGS>" + b"<a>" * 30000 + b"</a>" * 30000 + b"</MYPLUGINSETTINGS>"),
    "deep-nesting-unclosed": blob(b"<a>" * 30000),
    "many-attributes": blob(element(" ".join('a%d="%d"' % (i, i) for i in range(3000)) + ' dbMain="-2"')),
    "long-attribute": blob(element('dbEnable="1" dbMain="-' + "1" * 20000 + '"')),
    "utf8-bom": blob(b"\xef\xbb\xbf" + valid),
    "utf16-le": blob(valid.decode().encode("utf-16-le")),
    "utf16-be-bom": blob(valid.decode().encode("utf-16")),
    "latin1-declared": blob(b'<?xml version="1.0" encoding="ISO-8859-1"?><MYPLUGINSETTINGS dbEnable="1" dbMain="-3\xb0"/>'),
    "invalid-utf8": blob(DECL + b'<MYPLUGINSETTINGS dbEnable="\xff\xfe" dbMain="-\xc3\x283"/>'),
    "overlong-utf8": blob(DECL + b'<MYPLUGINSETTINGS dbEnable="\xc0\xb1" dbMain="\xe0\x80\xad3"/>'),
    "unicode-tag": blob(element('dbEnable="1"', tag="\u00dfETTINGS\u4e2d")),
}



def write_corpus(folder, corpus):
    os.makedirs(folder, exist_ok=True)
    for name, data in corpus.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(corpus), folder))


write_corpus(out, seeds)
write_corpus(os.path.join(here, "corpus", "render-input"), render_input_seeds())
