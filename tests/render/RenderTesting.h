#pragma once

// What the renderer's tests share: a folder of files for each case, the tool run through its
// library or as the built program, files written from exact samples and read back, and the
// figures measured again, by the tool's meter or by libebur128 itself.
#include "Loudness.h"
#include "Render.h"
#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rendertesting
{
using Channels = std::vector<std::vector<float>>;

// The first `channels` channels of test material as floats, each sample times `factor`.
Channels channelsOf (const testsignals::Stereo& s, int channels = 2, double factor = 1.0);

// testsignals::music as float channels: loud enough that the limiter works throughout.
Channels music (double rate, size_t frames, int channels, double peak = 2.0, uint64_t seed = 23);

// What the tool said and returned.
struct Run
{
    int status = 0;
    std::string out, err;
};

// The command line run through the tool's library, with nothing on standard input.
Run run (const std::vector<std::string>& args);

juce::var parseJson (const std::string& text);

// A file's samples, read back both as the floats the renderer sees and as the integers
// the file stores (left-aligned in 32 bits). An unreadable file gives an empty Sound.
struct Sound
{
    juce::String format;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    Channels samples;
    std::vector<std::vector<int>> stored;
};

Sound readSound (const juce::File& file);

// Writes the container the extension names. Integer files are written from the samples
// rounded to exact integer values, so that the inputs hold precisely what the test intends;
// `isFloat` writes 32-bit floats.
void writeSound (const juce::File& file, const Channels& samples, double rate, int bits, bool isFloat);

// The tool's own meter fed every frame, as the renderer feeds it; and its figures.
std::unique_ptr<orvan::render::LoudnessMeter> meterOf (const Channels& c, double rate);
orvan::render::Measurement measureChannels (const Channels& c, double rate);

// What libebur128 itself reports for the channels fed interleaved in one call, all channels
// taken together: peaks as amplitudes, loudness in LUFS and LU.
struct LibraryFigures
{
    double samplePeak = 0.0, truePeak = 0.0, integrated = 0.0, range = 0.0;
};

LibraryFigures libraryFigures (const Channels& c, double rate, int modes);
LibraryFigures libraryFigures (const Channels& c, double rate);   // integrated, range and true peak

// A fresh folder for one test: ctest runs each case in its own process, side by side, so
// the name carries the process id.
juce::File scratchFolder (const char* name);

// The fixture of the renderer's tests: the case's files in `dir`, made before it and removed
// after it.
class RenderTest : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;

    // The full path of a file in the folder, as a command line names it.
    std::string path (const juce::String& name) const;

    // The folder's entries by name, sorted: what a refused or interrupted render must leave.
    juce::StringArray listing() const;

    juce::File dir = scratchFolder ("orvan-render-test");
};

// The built program itself, started as a process of its own with its standard streams
// going to files, for what only a process shows: signals, exit statuses, resource limits.
class RenderBinary : public RenderTest
{
protected:
    pid_t start (const std::vector<std::string>& args, const juce::File& stdoutFile, const juce::File& stderrFile);
};
} // namespace rendertesting
