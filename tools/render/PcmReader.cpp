#include "PcmReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvan::render
{
namespace
{
using juce::int64;
using juce::uint16;
using juce::uint32;
using juce::uint64;
using juce::uint8;

constexpr uint32 unstatedSize = 0xFFFFFFFFu;   // what a writer that cannot seek back leaves

bool readAt (juce::InputStream& in, int64 position, void* destination, int count)
{
    return in.setPosition (position) && in.read (destination, count) == count;
}

bool is (const uint8* id, const char* name)
{
    return std::memcmp (id, name, 4) == 0;
}

uint16 le16 (const uint8* p) { return juce::ByteOrder::littleEndianShort (p); }
uint32 le32 (const uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
uint64 le64 (const uint8* p) { return juce::ByteOrder::littleEndianInt64 (p); }
uint16 be16 (const uint8* p) { return juce::ByteOrder::bigEndianShort (p); }
uint32 be32 (const uint8* p) { return juce::ByteOrder::bigEndianInt (p); }

// AIFF states its rate as an 80-bit extended float.
double extendedToDouble (const uint8* p)
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    uint64 mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | p[i];
    if (exponent == 0x7FFF)
        return std::nan ("");
    const double magnitude = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -magnitude : magnitude;
}

// A four-character code as a message may show it: quoted when printable, else in hex.
std::string shownCode (const uint8* code)
{
    if (std::all_of (code, code + 4, [] (uint8 c) { return c >= 0x20 && c < 0x7F; }))
        return "'" + std::string ((const char*) code, 4) + "'";
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08X", (unsigned) be32 (code));
    return text;
}

std::string depthProblem (int bits, bool isFloat)
{
    if (isFloat)
        return bits == 32 ? std::string() : std::to_string (bits) + "-bit float samples cannot be read; only 32-bit float";
    return bits == 8 || bits == 16 || bits == 24 || bits == 32
               ? std::string()
               : std::to_string (bits) + "-bit samples cannot be read; only 8, 16, 24 and 32-bit";
}

// The frames the audio holds: what the header states when the bytes back it, otherwise
// every whole frame up to the end.
void settleLength (PcmLayout& layout, uint64 statedBytes, bool stated, int64 end)
{
    const int bytesPerFrame = layout.bytesPerFrame();
    const uint64 present = end > layout.dataStart ? (uint64) (end - layout.dataStart) : 0;
    layout.lengthFromEnd = ! stated || statedBytes > present;
    const uint64 bytes = layout.lengthFromEnd ? present : statedBytes;
    layout.frames = bytesPerFrame > 0 ? (int64) (bytes / (uint64) bytesPerFrame) : 0;
}

// The fmt chunk's first 40 bytes, or as many as it has.
bool readWavFormat (const uint8* f, uint32 size, PcmLayout& layout, std::string& why)
{
    if (size < 16)
    {
        why = "its format chunk is too short";
        return false;
    }
    uint32 tag = le16 (f);
    layout.numChannels = le16 (f + 2);
    layout.sampleRate = le32 (f + 4);
    const int blockAlign = le16 (f + 12);
    layout.bits = le16 (f + 14);

    // WAVE_FORMAT_EXTENSIBLE names the real encoding by a GUID that ends in this suffix.
    static const uint8 guidSuffix[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    if (tag == 0xFFFE)
        tag = size >= 40 && std::memcmp (f + 28, guidSuffix, sizeof (guidSuffix)) == 0 ? le32 (f + 24) : 0xFFFEu;

    if (tag == 1 || tag == 3)
    {
        layout.isFloat = tag == 3;
        layout.unsignedBytes = layout.bits == 8;
        layout.unsupported = depthProblem (layout.bits, layout.isFloat);
        if (layout.unsupported.empty() && layout.numChannels > 0 && blockAlign != layout.bytesPerFrame())
            layout.unsupported = "its format chunk gives " + std::to_string (blockAlign) + " bytes per frame for "
                                 + std::to_string (layout.numChannels) + " channels of " + std::to_string (layout.bits)
                                 + " bits";
    }
    else
    {
        char text[96];
        std::snprintf (text, sizeof (text), "WAV encoding 0x%04X cannot be read; only PCM and float WAVs", (unsigned) tag);
        layout.unsupported = text;
    }
    return true;
}

// A chunk as its header introduces it.
struct Chunk
{
    uint8 id[4];
    uint32 size;   // the body's length, as the header states it
    int64 body;    // where the body starts

    bool is (const char* name) const { return render::is (id, name); }

    // Where the next chunk starts after a body of `length` bytes: bodies are padded to an
    // even length.
    int64 after (uint64 length) const { return body + (int64) (length + (length & 1)); }
    int64 after() const { return after (size); }
};

// Hands `visit` every chunk after the 12-byte file header, in order, each header's size read
// in the container's byte order. `visit` returns where the next chunk starts, or nothing to
// end the walk; the walk ends too where the bytes end or a header is cut short.
template <typename Visit>
void walkChunks (juce::InputStream& in, int64 end, bool bigEndian, Visit&& visit)
{
    for (int64 position = 12; position + 8 <= end;)
    {
        uint8 header[8];
        if (! readAt (in, position, header, 8))
            return;
        Chunk chunk;
        std::memcpy (chunk.id, header, 4);
        chunk.size = bigEndian ? be32 (header + 4) : le32 (header + 4);
        chunk.body = position + 8;
        const auto next = visit (chunk);
        if (! next)
            return;
        position = *next;
    }
}

// What a WAV's chunks say, gathered as the walk meets them: the format (fmt), where the audio
// starts and the length stated for it (data, or RF64's ds64 table). The RIFF size is
// ignored: streams leave it unstated, and the chunks and the bytes present say all it would.
class WavChunks
{
public:
    WavChunks (juce::InputStream& stream, int64 length, bool isRf64, std::string& reason)
        : in (stream), end (length), rf64 (isRf64), why (reason)
    {
    }

    // Takes one chunk in; returns where the next starts, or nothing once the walk should end.
    std::optional<int64> take (const Chunk& chunk)
    {
        if (chunk.is ("ds64") && rf64 && chunk.size >= 28)
        {
            readSizeTable (chunk);
        }
        else if (chunk.is ("fmt ") && ! haveFormat)
        {
            if (! readFormat (chunk) || haveData)
                return std::nullopt;
        }
        else if (chunk.is ("data") && ! haveData)
        {
            return takeData (chunk);
        }
        return chunk.after();
    }

    // The layout the chunks describe, or nothing with the reason.
    std::optional<PcmLayout> result()
    {
        if (refused)
            return std::nullopt;
        if (! haveFormat)
        {
            why = "a WAV without a format chunk";
            return std::nullopt;
        }
        if (haveData)
            settleLength (layout, statedData, statedDataValid, end);
        return layout;
    }

private:
    void readSizeTable (const Chunk& chunk)
    {
        uint8 sizes[28];
        if (readAt (in, chunk.body, sizes, 28))
            ds64Data = le64 (sizes + 8);
    }

    bool readFormat (const Chunk& chunk)
    {
        uint8 format[40] {};
        const int wanted = (int) std::min<int64> ({ (int64) chunk.size, 40, end - chunk.body });
        if (! readAt (in, chunk.body, format, wanted) || ! readWavFormat (format, (uint32) wanted, layout, why))
        {
            if (why.empty())
                why = "its format chunk is cut short";
            refused = true;
            return false;
        }
        haveFormat = true;
        return true;
    }

    std::optional<int64> takeData (const Chunk& chunk)
    {
        haveData = true;
        layout.dataStart = chunk.body;
        // In RF64 an unstated size points to the ds64 table; elsewhere 0 and 0xFFFFFFFF
        // are what a writer that could not seek back leaves.
        const bool sizeInTable = rf64 && chunk.size == unstatedSize;
        statedData = sizeInTable ? ds64Data : chunk.size;
        statedDataValid = statedData != 0 && (sizeInTable || chunk.size != unstatedSize);
        // A format chunk may follow the audio, but only a stated length that the bytes
        // back lets the walk step over it.
        if (haveFormat || ! statedDataValid || statedData > (uint64) (end - chunk.body))
            return std::nullopt;
        return chunk.after (statedData);
    }

    juce::InputStream& in;
    const int64 end;
    const bool rf64;
    std::string& why;
    PcmLayout layout;
    bool haveFormat = false, haveData = false, refused = false;
    uint64 statedData = 0, ds64Data = 0;   // the audio's length as data states it; as ds64 does
    bool statedDataValid = false;
};

std::optional<PcmLayout> scanWav (juce::InputStream& in, std::string& why)
{
    const int64 end = in.getTotalLength();
    uint8 head[12];
    if (! readAt (in, 0, head, 12))
        return std::nullopt;
    WavChunks wav (in, end, is (head, "RF64"), why);
    walkChunks (in, end, false, [&] (const Chunk& chunk) { return wav.take (chunk); });
    return wav.result();
}

// AIFF-C names its encoding in COMM: byte order, float, or a compression we cannot read.
void readCompressionType (const uint8* type, PcmLayout& layout)
{
    if (is (type, "sowt"))
    {
        layout.bigEndian = false;
    }
    else if (is (type, "fl32") || is (type, "FL32"))
    {
        layout.isFloat = true;
        layout.bits = 32;
    }
    else if (is (type, "fl64") || is (type, "FL64"))
    {
        layout.isFloat = true;
        layout.bits = 64;
    }
    else if (! is (type, "NONE") && ! is (type, "twos"))
    {
        layout.unsupported = "compressed AIFF-C (" + shownCode (type) + ") cannot be read; only uncompressed AIFF";
    }
}

// What an AIFF's chunks say, gathered as the walk meets them: the format and the length in
// frames (COMM), and where the audio starts and ends (SSND).
class AiffChunks
{
public:
    AiffChunks (juce::InputStream& stream, int64 length, bool isAifc, std::string& reason)
        : in (stream), end (length), compressedKind (isAifc), why (reason), dataEnd (length)
    {
        layout.bigEndian = true;
    }

    // Takes one chunk in; returns where the next starts, or nothing once the walk should end.
    std::optional<int64> take (const Chunk& chunk)
    {
        if (chunk.is ("COMM") && ! haveFormat)
        {
            if (! readFormat (chunk))
                return std::nullopt;
        }
        else if (chunk.is ("SSND") && ! haveData)
        {
            return takeData (chunk);
        }
        return chunk.after();
    }

    // The layout the chunks describe, or nothing with the reason.
    std::optional<PcmLayout> result()
    {
        if (refused)
            return std::nullopt;
        if (! haveFormat)
        {
            why = "an AIFF without a COMM chunk";
            return std::nullopt;
        }
        if (haveData)
        {
            // COMM states the length in frames; the audio's end bounds it.
            const int bytesPerFrame = layout.bytesPerFrame();
            settleLength (layout, (uint64) statedFrames * (uint64) std::max (bytesPerFrame, 0), statedFrames != 0, dataEnd);
        }
        return layout;
    }

private:
    bool readFormat (const Chunk& chunk)
    {
        uint8 format[22] {};
        const int wanted = (int) std::min<int64> ({ (int64) chunk.size, 22, end - chunk.body });
        if (chunk.size < 18 || ! readAt (in, chunk.body, format, wanted) || wanted < 18)
        {
            why = "its COMM chunk is too short";
            refused = true;
            return false;
        }
        haveFormat = true;
        layout.numChannels = be16 (format);
        statedFrames = be32 (format + 2);
        layout.bits = be16 (format + 6);
        layout.sampleRate = extendedToDouble (format + 8);
        if (compressedKind && wanted >= 22)
            readCompressionType (format + 18, layout);
        if (layout.unsupported.empty())
            layout.unsupported = depthProblem (layout.bits, layout.isFloat);
        return true;
    }

    std::optional<int64> takeData (const Chunk& chunk)
    {
        uint8 offsets[8];
        if (! readAt (in, chunk.body, offsets, 8))
            return std::nullopt;
        haveData = true;
        layout.dataStart = chunk.body + 8 + (int64) be32 (offsets);
        // A size the bytes do not back is no size: read to the end.
        const bool sizeValid = chunk.size != unstatedSize && chunk.size >= 8 && chunk.body + (int64) chunk.size <= end;
        if (sizeValid)
            dataEnd = chunk.body + (int64) chunk.size;
        if (haveFormat || ! sizeValid)
            return std::nullopt;
        return chunk.after();
    }

    juce::InputStream& in;
    const int64 end;
    const bool compressedKind;   // AIFF-C, whose COMM may name an encoding
    std::string& why;
    PcmLayout layout;
    bool haveFormat = false, haveData = false, refused = false;
    uint32 statedFrames = 0;
    int64 dataEnd;               // where the audio ends: SSND's end when the bytes back it, else the file's
};

std::optional<PcmLayout> scanAiff (juce::InputStream& in, std::string& why)
{
    const int64 end = in.getTotalLength();
    uint8 head[12];
    if (! readAt (in, 0, head, 12))
        return std::nullopt;
    AiffChunks aiff (in, end, is (head + 8, "AIFC"), why);
    walkChunks (in, end, true, [&] (const Chunk& chunk) { return aiff.take (chunk); });
    return aiff.result();
}

class PcmReader : public juce::AudioFormatReader
{
public:
    PcmReader (juce::InputStream* in, const PcmLayout& layout_, const juce::String& name)
        : juce::AudioFormatReader (in, name), layout (layout_)
    {
        sampleRate = layout.sampleRate;
        bitsPerSample = (unsigned int) layout.bits;
        lengthInSamples = layout.frames;
        numChannels = (unsigned int) layout.numChannels;
        usesFloatingPointData = layout.isFloat;
    }

    bool readSamples (int* const* destination, int numDestChannels, int offset, int64 start, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destination, numDestChannels, offset, start, numSamples, lengthInSamples);
        const int bytesPerFrame = layout.bytesPerFrame();
        if (numSamples <= 0)
            return true;
        if (! input->setPosition (layout.dataStart + start * bytesPerFrame))
            return false;

        // A multiple of every frame size (1, 2, 3, 4, 6 and 8 bytes).
        char block[24 * 1024];
        while (numSamples > 0)
        {
            const int count = std::min ((int) sizeof (block) / bytesPerFrame, numSamples);
            if (input->read (block, count * bytesPerFrame) != count * bytesPerFrame)
                return false;
            if (layout.bigEndian)
                convert<juce::AudioData::BigEndian> (destination, numDestChannels, offset, block, count);
            else
                convert<juce::AudioData::LittleEndian> (destination, numDestChannels, offset, block, count);
            offset += count;
            numSamples -= count;
        }
        return true;
    }

private:
    template <typename Endianness>
    void convert (int* const* destination, int numDestChannels, int offset, const void* source, int count) const
    {
        using D = juce::AudioData;
        const int channels = layout.numChannels;
        switch (layout.bits)
        {
            case 8:
                if (layout.unsignedBytes)
                    ReadHelper<D::Int32, D::UInt8, Endianness>::read (destination, offset, numDestChannels, source, channels, count);
                else
                    ReadHelper<D::Int32, D::Int8, Endianness>::read (destination, offset, numDestChannels, source, channels, count);
                break;
            case 16: ReadHelper<D::Int32, D::Int16, Endianness>::read (destination, offset, numDestChannels, source, channels, count); break;
            case 24: ReadHelper<D::Int32, D::Int24, Endianness>::read (destination, offset, numDestChannels, source, channels, count); break;
            default:
                if (layout.isFloat)
                    ReadHelper<D::Float32, D::Float32, Endianness>::read (destination, offset, numDestChannels, source, channels, count);
                else
                    ReadHelper<D::Int32, D::Int32, Endianness>::read (destination, offset, numDestChannels, source, channels, count);
                break;
        }
    }

    PcmLayout layout;
};
} // namespace

Container sniff (juce::InputStream& in)
{
    uint8 head[12];
    if (! readAt (in, 0, head, 12))
        return Container::unknown;
    if ((is (head, "RIFF") || is (head, "RF64")) && is (head + 8, "WAVE"))
        return Container::wav;
    if (is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
        return Container::aiff;
    return Container::unknown;
}

std::optional<PcmLayout> scan (Container container, juce::InputStream& in, std::string& why)
{
    why.clear();
    auto layout = container == Container::wav ? scanWav (in, why) : scanAiff (in, why);
    if (! layout && why.empty())
        why = "cut short before its first chunk";
    return layout;
}

std::unique_ptr<juce::AudioFormatReader> createPcmReader (std::unique_ptr<juce::InputStream> in, const PcmLayout& layout,
                                                          Container container)
{
    jassert (layout.unsupported.empty() && layout.bytesPerFrame() > 0);
    return std::make_unique<PcmReader> (in.release(), layout, container == Container::wav ? "WAV file" : "AIFF file");
}
} // namespace orvan::render
