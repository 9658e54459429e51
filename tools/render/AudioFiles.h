#pragma once

#include "Options.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <istream>
#include <memory>
#include <ostream>
#include <string>

// Sound files in and out: opening the input (a file or a WAV stream on standard input),
// choosing the output's container from its name, encoding samples, and writing so that a
// failure or an interrupt never leaves a truncated file nor damages an existing one.
namespace orvan::render
{
constexpr double minimumRate = 100.0;
constexpr double maximumRate = 4294967295.0;   // the most a WAV header states; an AIFF could claim more

// The input, open for reading from any position, as often as the renders need.
class Input
{
public:
    // Opens a file, or reads standard input to its end (a WAV stream cannot be re-read).
    static std::unique_ptr<Input> open (const Path& path, std::istream& standardInput, std::string& error);

    juce::AudioFormatReader& reader() const noexcept { return *formatReader; }
    const Path& path() const noexcept { return source; }
    double sampleRate() const noexcept { return formatReader->sampleRate; }
    int numChannels() const noexcept { return (int) formatReader->numChannels; }
    // The frames the input really holds, whatever its header claims; nothing reads past them.
    juce::int64 frames() const noexcept { return length; }
    // What the user should know about how the file was read (one line), or empty.
    const std::string& warning() const noexcept { return notice; }

private:
    static std::unique_ptr<Input> openFlac (std::unique_ptr<Input> input, std::unique_ptr<juce::InputStream> stream,
                                            std::string& error);

    Path source;
    juce::MemoryBlock streamed;                       // standard input's bytes
    std::string notice;
    juce::int64 length = 0;
    std::unique_ptr<juce::AudioFormatReader> formatReader;
};

// The output's sample encoding: integer samples are rounded to the nearest step (ties to
// even) and kept within range, so a sample that came from a file of the same depth returns
// to exactly its old value.
struct Encoding
{
    int bits = 16;
    bool isFloat = false;

    double scale() const { return (double) ((juce::int64) 1 << (bits - 1)); }

    // Returns the 32-bit left-aligned integer the writers take, and the value as stored.
    int encode (float sample, float& stored) const
    {
        const double s = scale();
        double q = std::isnan (sample) ? 0.0 : std::nearbyint ((double) sample * s);
        q = juce::jlimit (-s, s - 1.0, q);
        stored = (float) (q * (1.0 / s));   // exact: s is a power of two
        return (int) ((juce::int64) q * ((juce::int64) 1 << (32 - bits)));
    }
};

// The container and depth of an output, chosen from its name and the input: the input's
// depth where the container holds it, otherwise the nearest depth it holds.
struct OutputFormat
{
    juce::AudioFormat* format = nullptr;     // owned by the process-wide format list
    Encoding encoding;
    juce::String description;                // e.g. "16-bit WAV"
    std::string note;                        // why the depth differs from the input's, or empty
};

// The extensions the output may carry, as a message lists them.
constexpr const char* supportedExtensions = ".wav, .aiff, .aif or .flac";

// Whether an output may carry this extension (with its dot, in any case); the same list.
bool isOutputExtension (const juce::String& extension);

// Picks the container from the output's extension (standard output: WAV) and the depth from
// the input (or 32-bit float when asked). Fails, with the reason, when the name has another
// extension, the container cannot hold float samples, or an AIFF could not hold the input's
// length.
bool chooseOutputFormat (const Path& output, const Input& input, bool floatOutput, OutputFormat& chosen,
                         std::string& error);

// Checks that a file path may be written: not a folder, in a folder that exists, and not the
// input file under any name.
bool checkWritablePath (const juce::File& f, const Path& input, std::string& error);
bool sameFile (const juce::File& a, const juce::File& b);

// A file written beside its target and renamed into place only when complete; or, for
// standard output, bytes held until complete and then written in one go, so that a
// failed render writes nothing there either. Discarded unless committed.
class PendingOutput
{
public:
    PendingOutput();
    ~PendingOutput();

    bool create (const Path& target, std::string& error);
    juce::OutputStream& stream() noexcept { return *out; }

    // True once a write to a file has failed.
    bool failed() const;
    // Flushes and checks the bytes written so far.
    bool finish (std::string& error);
    bool commit (std::ostream& standardOutput, std::string& error);
    void discard();

    const Path& target() const noexcept { return destination; }

private:
    Path destination;
    juce::File partial;
    int slot = -1;
    std::unique_ptr<juce::OutputStream> out;
};

// A writer of `format` onto `destination`'s stream, which stays with `destination`; null when
// the format cannot be written at this rate or channel count.
std::unique_ptr<juce::AudioFormatWriter> createWriter (const OutputFormat& format, PendingOutput& destination,
                                                      double rate, int numChannels);

// SIGINT, SIGTERM and SIGHUP remove every partial file being written, then end the process.
void installInterruptHandlers();

std::string shown (const juce::File& f);
} // namespace orvan::render
