#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <string>

// WAV and AIFF input read from their chunks alone. The framework's readers trust the sizes a
// header states: a stream or a crashed recording that leaves them at 0xFFFFFFFF or 0 makes
// them pad gigabytes of silence past the real audio, and a metadata chunk claiming gigabytes
// makes them allocate that much. Here the audio's extent comes from the bytes present, no
// allocation depends on a stated size, and the samples are decoded by the framework's own
// sample converters.
namespace orvan::render
{
enum class Container
{
    unknown,
    wav,
    aiff
};

// Where a WAV or AIFF keeps its audio and how it is encoded.
struct PcmLayout
{
    int numChannels = 0;            // as the header states it, 0 to 65535
    double sampleRate = 0.0;
    int bits = 0;                   // per sample, as stored
    bool isFloat = false;
    bool bigEndian = false;
    bool unsignedBytes = false;     // 8-bit WAV samples are unsigned
    juce::int64 dataStart = 0;      // byte offset of the first frame
    juce::int64 frames = 0;         // whole frames present, never more than the header claims when it claims a length
    bool lengthFromEnd = false;     // the header gave no usable length: `frames` runs to the end of the bytes
    std::string unsupported;        // why these samples cannot be decoded, or empty

    int bytesPerFrame() const noexcept { return numChannels * (bits / 8); }
};

// The kind of file the first bytes announce.
Container sniff (juce::InputStream& in);

// Finds the format and the audio of a WAV (RIFF or RF64) or AIFF (AIFF or AIFF-C). Fails,
// with the reason, when the chunks cannot be made out.
std::optional<PcmLayout> scan (Container container, juce::InputStream& in, std::string& why);

// A reader of exactly `layout.frames` frames; a read that finds fewer bytes than that fails
// instead of padding. Takes the stream.
std::unique_ptr<juce::AudioFormatReader> createPcmReader (std::unique_ptr<juce::InputStream> in, const PcmLayout& layout,
                                                          Container container);
} // namespace orvan::render
