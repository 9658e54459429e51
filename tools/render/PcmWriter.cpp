/*
 * Writes WAV and AIFF audio by hand. createPcmWriter checks the requested shape and makes a
 * PcmWriter, which writes a provisional header at once. Each write then packs a block of samples
 * into one interleaved byte buffer, in the container's byte order, and writes it out. Running
 * counts of data bytes and frames feed the header, which the destructor writes again over the
 * first one, starting at the stream position where it began. Each layout's header has a fixed
 * length, so the rewrite never moves the audio.
 */
#include "PcmWriter.h"

#include <cmath>
#include <vector>

namespace orvan::render
{
namespace
{
using juce::int64;
using juce::uint32;
using juce::uint64;
using juce::uint8;

constexpr uint64 chunkSizeLimit = 0xFFFFFFFFu;
constexpr uint64 aiffDataLimit = chunkSizeLimit - 64;   // the FORM size, header included, must fit 32 bits
constexpr int framesPerBlock = 4096;

class PcmWriter : public juce::AudioFormatWriter
{
public:
    PcmWriter (juce::OutputStream* out, Container container_, double rate, int channels, int bits, bool isFloat)
        : juce::AudioFormatWriter (out, container_ == Container::wav ? "WAV file" : "AIFF file", rate,
                                   (unsigned int) channels, (unsigned int) bits),
          container (container_),
          bytesPerSample (bits / 8),
          headerStart (out->getPosition()),
          interleaved ((size_t) (framesPerBlock * channels * (bits / 8)))
    {
        usesFloatingPointData = isFloat;
        ok = writeHeader();
    }

    ~PcmWriter() override
    {
        // Chunks must have even length. An odd data size, such as 25 mono 24-bit frames making 75
        // bytes, gets one pad byte, and the header's sizes count it too.
        if ((dataBytes & 1) != 0)
            output->writeByte (0);
        if (output->setPosition (headerStart))
            writeHeader();
    }

    // Takes left-aligned 32-bit integers, or the floats' bits when writing float.
    bool write (const int** samples, int numSamples) override
    {
        const int frameBytes = (int) numChannels * bytesPerSample;
        // ok is sticky: once a write or a limit check fails, the remaining blocks are skipped.
        for (int done = 0; ok && done < numSamples;)
        {
            const int count = std::min (numSamples - done, framesPerBlock);
            // An AIFF refuses the whole block that would push its data past aiffDataLimit, before
            // any of that block is written.
            if (container == Container::aiff && dataBytes + (uint64) (count * frameBytes) > aiffDataLimit)
                return ok = false;
            uint8* p = interleaved.data();
            for (int i = done; i < done + count; ++i)
                for (int ch = 0; ch < (int) numChannels; ++ch)
                    p = put (samples[ch] != nullptr ? samples[ch][i] : 0, p);
            ok = output->write (interleaved.data(), (size_t) (count * frameBytes));
            dataBytes += (uint64) (count * frameBytes);
            frames += (uint64) count;
            done += count;
        }
        return ok;
    }

private:
    // Keeps the top bytesPerSample bytes of the 32-bit word. WAV writes them least significant
    // first and AIFF most significant first, so for 24 bits 0x12345678 becomes 56 34 12 in WAV and
    // 12 34 56 in AIFF. Returns the byte after the last one written.
    uint8* put (int value, uint8* p) const
    {
        const auto word = (uint32) value;
        if (container == Container::wav)
        {
            // Flipping the top bit of the top byte maps the most negative value 0x80 to 0x00, and
            // zero to 0x80.
            if (bytesPerSample == 1)
            {
                *p++ = (uint8) ((word >> 24) ^ 0x80u);   // 8-bit WAV is unsigned
                return p;
            }
            for (int b = 4 - bytesPerSample; b < 4; ++b)
                *p++ = (uint8) (word >> (8 * b));
            return p;
        }
        for (int b = 3; b >= 4 - bytesPerSample; --b)
            *p++ = (uint8) (word >> (8 * b));
        return p;
    }

    bool writeHeader()
    {
        return container == Container::wav ? writeWavHeader() : writeAiffHeader();
    }

    bool writeWavHeader()
    {
        auto& out = *output;
        const bool isFloat = usesFloatingPointData;
        const int frameBytes = (int) numChannels * bytesPerSample;
        // RIFF/WAVE is 12 bytes and the JUNK or ds64 chunk 8 + 28. The fmt chunk is 8 plus 16
        // (integer) or 18 plus a 12-byte fact chunk (float), and the data chunk header is 8. An
        // integer WAV's header is 80 bytes.
        const int64 headerBytes = 12 + 36 + 8 + (isFloat ? 18 + 12 : 16) + 8;
        const uint64 riffBytes = (uint64) headerBytes - 8 + dataBytes + (dataBytes & 1);
        // Past 32 bits the 32-bit sizes read -1. The ds64 chunk, the same 28 bytes as the JUNK it
        // replaces, then carries the 64-bit RIFF size, data size and frame count, and an empty
        // table.
        const bool rf64 = riffBytes > chunkSizeLimit;

        bool written = out.write (rf64 ? "RF64" : "RIFF", 4) && out.writeInt (rf64 ? -1 : (int) riffBytes)
                       && out.write ("WAVE", 4);
        // The room an RF64 size table needs, kept as JUNK until the sizes outgrow 32 bits.
        written = written && out.write (rf64 ? "ds64" : "JUNK", 4) && out.writeInt (28);
        if (rf64)
            written = written && out.writeInt64 ((int64) riffBytes) && out.writeInt64 ((int64) dataBytes)
                      && out.writeInt64 ((int64) frames) && out.writeInt (0);
        else
            written = written && out.writeRepeatedByte (0, 28);

        written = written && out.write ("fmt ", 4) && out.writeInt (isFloat ? 18 : 16)
                  && out.writeShort ((short) (isFloat ? 3 : 1)) && out.writeShort ((short) numChannels)
                  && out.writeInt ((int) (uint32) std::lround (sampleRate))
                  && out.writeInt ((int) (uint32) ((uint64) std::llround (sampleRate) * (uint64) frameBytes))
                  && out.writeShort ((short) frameBytes) && out.writeShort ((short) bitsPerSample);
        if (isFloat)
            written = written && out.writeShort (0) && out.write ("fact", 4) && out.writeInt (4)
                      && out.writeInt (rf64 || frames > chunkSizeLimit ? -1 : (int) (uint32) frames);
        written = written && out.write ("data", 4) && out.writeInt (rf64 ? -1 : (int) (uint32) dataBytes);
        jassert (! written || out.getPosition() - headerStart == headerBytes);
        return written;
    }

    bool writeAiffHeader()
    {
        auto& out = *output;
        const int64 headerBytes = 12 + 8 + 18 + 8 + 8;
        const uint64 formBytes = (uint64) headerBytes - 8 + dataBytes + (dataBytes & 1);

        // The rate as an 80-bit extended float: sign and exponent, then a 64-bit mantissa
        // with its leading one explicit.
        uint8 rate[10] {};
        int exponent = 0;
        // frexp gives a fraction in [0.5, 1), so the mantissa fraction × 2^64 has its top bit set
        // and the exponent is one less than frexp's. For 44100 that is fraction 44100/65536 and
        // exponent 16, biased to 16398, giving bytes 40 0E AC 44 and then zeros.
        const double fraction = std::frexp (sampleRate, &exponent);
        if (sampleRate > 0.0)
        {
            const auto biased = (uint32) (16383 + exponent - 1);
            rate[0] = (uint8) (biased >> 8);
            rate[1] = (uint8) biased;
            const auto mantissa = (uint64) std::ldexp (fraction, 64);
            for (int i = 0; i < 8; ++i)
                rate[2 + i] = (uint8) (mantissa >> (56 - 8 * i));
        }

        // The SSND size covers its offset and block size, both written as zero, plus the data.
        return out.write ("FORM", 4) && out.writeIntBigEndian ((int) (uint32) formBytes) && out.write ("AIFF", 4)
               && out.write ("COMM", 4) && out.writeIntBigEndian (18) && out.writeShortBigEndian ((short) numChannels)
               && out.writeIntBigEndian ((int) (uint32) frames) && out.writeShortBigEndian ((short) bitsPerSample)
               && out.write (rate, sizeof (rate)) && out.write ("SSND", 4)
               && out.writeIntBigEndian ((int) (uint32) (dataBytes + 8)) && out.writeIntBigEndian (0)
               && out.writeIntBigEndian (0);
    }

    Container container;
    int bytesPerSample;
    int64 headerStart;
    std::vector<uint8> interleaved;
    uint64 dataBytes = 0, frames = 0;
    bool ok = true;
};
} // namespace

juce::Array<int> pcmIntegerDepths()
{
    return { 8, 16, 24, 32 };
}

juce::int64 aiffFrameLimit (int numChannels, int bits)
{
    // Stereo 24-bit, for example, gives (0xFFFFFFFF - 64) / 6 frames; the divisor is held at 1 or
    // more.
    return (juce::int64) (aiffDataLimit / (uint64) std::max (1, numChannels * bits / 8));
}

std::unique_ptr<juce::AudioFormatWriter> createPcmWriter (juce::OutputStream* out, Container container, double rate,
                                                          int numChannels, int bits, bool isFloat)
{
    const bool holds = isFloat ? container == Container::wav && bits == 32 : pcmIntegerDepths().contains (bits);
    // The negated rate test also refuses NaN. When null is returned, the stream is left untouched
    // with the caller.
    if (out == nullptr || ! holds || numChannels < 1 || numChannels > 2 || ! (rate > 0.0 && rate <= chunkSizeLimit))
        return nullptr;
    return std::make_unique<PcmWriter> (out, container, rate, numChannels, bits, isFloat);
}
} // namespace orvan::render
