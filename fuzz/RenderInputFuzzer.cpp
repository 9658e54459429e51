// Hostile sound files: whatever bytes a user hands orvan-render as its input, a file or a
// WAV stream on standard input, opening them either refuses with one line or gives an
// input whose every frame is backed by the bytes and can be read as a render reads it;
// and its output writers take whatever shape the input has. Never a crash, a hang or an
// allocation the bytes do not back.
//
// The first byte picks the path (even: a file, odd: standard input); the rest is the file.
#include "AudioFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
using namespace orvan::render;

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "render input fuzzer: %s\n", what);
        std::abort();
    }
}

// A render reads at most this much of one input here, so that a tiny FLAC of long silence
// (a few bytes per second of audio) stays within the time limit.
constexpr juce::int64 framesRead = 1 << 18;
constexpr int chunk = 1 << 14;

const juce::File& scratchFile()
{
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("orvan-fuzz-render-" + juce::String ((int) ::getpid()) + ".input");
    return file;
}

void readAsARenderDoes (const Input& input)
{
    juce::AudioBuffer<float> buffer (input.numChannels(), chunk);
    const auto last = std::min (input.frames(), framesRead);
    for (juce::int64 position = 0; position < last; position += chunk)
    {
        const int n = (int) std::min<juce::int64> (chunk, last - position);
        const bool read = input.reader().read (buffer.getArrayOfWritePointers(), input.numChannels(), position, n);
        // WAV and AIFF frames are all backed by bytes, so every read succeeds.
        require (read || input.reader().getFormatName() == "FLAC file", "a frame the input counted cannot be read");
    }
    // A read past the end is silence, not a crash.
    input.reader().read (buffer.getArrayOfWritePointers(), input.numChannels(), input.frames(), 16);
}

// Every output container the input could be written to, a few frames of it, to memory.
void writeEveryOutput (const Input& input)
{
    for (const char* name : { "out.wav", "out.aiff", "out.flac" })
    {
        Path output;
        output.isInput = false;
        output.file = juce::File ("/nonexistent").getChildFile (name);
        for (bool asFloat : { false, true })
        {
            OutputFormat format;
            std::string error;
            if (! chooseOutputFormat (output, input, asFloat, format, error))
            {
                require (! error.empty() && error.find ('\n') == std::string::npos, "a refused output without one line");
                continue;
            }
            Path stream;
            stream.isStream = true;
            stream.isInput = false;
            PendingOutput destination;
            require (destination.create (stream, error), "memory output cannot be created");
            auto writer = createWriter (format, destination, input.sampleRate(), input.numChannels());
            if (writer == nullptr)
                continue;
            juce::AudioBuffer<float> buffer (input.numChannels(), 64);
            buffer.clear();
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
            writer.reset();
            require (destination.finish (error), "memory output failed");
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool fromStandardInput = (data[0] & 1) != 0;
    const char* bytes = reinterpret_cast<const char*> (data + 1);
    const size_t length = size - 1;

    Path path;
    path.isStream = fromStandardInput;
    std::istringstream standardInput (fromStandardInput ? std::string (bytes, length) : std::string());
    if (! fromStandardInput)
    {
        path.file = scratchFile();
        require (path.file.replaceWithData (bytes, length), "cannot write the scratch file");
    }

    std::string error;
    auto input = Input::open (path, standardInput, error);
    if (input == nullptr)
    {
        require (! error.empty() && error.find ('\n') == std::string::npos, "a refusal without one line");
        return 0;
    }
    require (error.empty(), "an error with an input");
    require (input->numChannels() == 1 || input->numChannels() == 2, "a channel count the limiter cannot take");
    require (std::isfinite (input->sampleRate()) && input->sampleRate() >= minimumRate, "a rate the limiter cannot take");
    require (input->frames() > 0, "an input without frames");
    require (input->warning().find ('\n') == std::string::npos, "a warning of more than one line");
    if (input->reader().getFormatName() != "FLAC file")
    {
        const auto bytesPerFrame = (juce::int64) input->numChannels() * (juce::int64) (input->reader().bitsPerSample / 8);
        require (input->frames() * bytesPerFrame <= (juce::int64) length, "more frames than the bytes hold");
    }

    readAsARenderDoes (*input);
    writeEveryOutput (*input);
    return 0;
}
