// The renderer's files and streams: switched off it returns the input's stored values in the
// input's own format; limited, it keeps the format unless float is asked for; the output's
// extension picks the container; WAV streams carry the same bytes as files; and the built
// program prints its report and nothing else.

#include "RenderTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <sys/wait.h>

namespace
{
using namespace rendertesting;

struct FormatCase
{
    const char* name;
    const char* extension;
    int bits;
    bool isFloat;
    int channels;
    double rate;
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

class RenderOff : public RenderTest, public ::testing::WithParamInterface<FormatCase>
{
};

// Switched off, the processor passes the audio untouched and undelayed, so the file comes
// back with exactly the stored values, in its own format and depth.
TEST_P (RenderOff, ReturnsTheInputUnchangedInItsOwnFormat)
{
    const auto& c = GetParam();
    const auto input = music (c.rate, (size_t) (c.rate * 0.5), c.channels, c.isFloat ? 2.0 : 0.9);
    const auto inName = std::string ("in.") + c.extension, outName = std::string ("out.") + c.extension;
    writeSound (dir.getChildFile (inName), input, c.rate, c.bits, c.isFloat);

    const auto r = run ({ "--off", path (inName.c_str()), path (outName.c_str()) });
    ASSERT_EQ (r.status, 0) << r.err;

    const auto in = readSound (dir.getChildFile (inName));
    const auto out = readSound (dir.getChildFile (outName));
    EXPECT_EQ (out.format, in.format);
    EXPECT_EQ (out.rate, in.rate);
    EXPECT_EQ (out.bits, in.bits);
    EXPECT_EQ (out.isFloat, in.isFloat);
    ASSERT_EQ (out.stored.size(), in.stored.size());
    for (size_t ch = 0; ch < in.stored.size(); ++ch)
        EXPECT_EQ (out.stored[ch], in.stored[ch]) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (Formats, RenderOff,
                          ::testing::Values (FormatCase { "wav16_stereo", "wav", 16, false, 2, 44100.0 },
                                             FormatCase { "wav24_mono", "wav", 24, false, 1, 48000.0 },
                                             FormatCase { "wav8_stereo", "wav", 8, false, 2, 22050.0 },
                                             FormatCase { "wav_float_overs", "wav", 32, true, 2, 88200.0 },
                                             FormatCase { "aiff16_stereo", "aiff", 16, false, 2, 44100.0 },
                                             FormatCase { "aiff24_mono", "aiff", 24, false, 1, 96000.0 },
                                             FormatCase { "flac16_stereo", "flac", 16, false, 2, 44100.0 },
                                             FormatCase { "flac24_mono", "flac", 24, false, 1, 48000.0 }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RenderTest, LimitedFileKeepsTheFormatUnlessFloatIsAsked)
{
    const auto input = music (44100.0, 30000, 2, 0.95);
    writeSound (dir.getChildFile ("in.aiff"), input, 44100.0, 24, false);

    ASSERT_EQ (run ({ "--level", "-2", path ("in.aiff"), path ("same.aiff") }).status, 0);
    const auto same = readSound (dir.getChildFile ("same.aiff"));
    EXPECT_EQ (same.format, "AIFF file");
    EXPECT_EQ (same.bits, 24);
    EXPECT_FALSE (same.isFloat);
    EXPECT_EQ (same.samples[0].size(), 30000u);

    // The output's name picks the container; --float the sample type.
    ASSERT_EQ (run ({ "--float", path ("in.aiff"), path ("float.wav") }).status, 0);
    const auto asFloat = readSound (dir.getChildFile ("float.wav"));
    EXPECT_EQ (asFloat.format, "WAV file");
    EXPECT_TRUE (asFloat.isFloat);
    EXPECT_EQ (asFloat.bits, 32);

    // Integer output is the float result rounded to the nearest step, not truncated.
    ASSERT_EQ (run ({ "--float", "--level", "-2", path ("in.aiff"), path ("ref.wav") }).status, 0);
    const auto reference = readSound (dir.getChildFile ("ref.wav"));
    for (size_t i = 0; i < 30000; ++i)
        ASSERT_EQ (same.stored[0][i], (int) ((juce::int64) std::nearbyint ((double) reference.samples[0][i] * 8388608.0) * 256))
            << "frame " << i;
}

// A WAV stream in, a WAV stream out: the same bytes as the files give, the report on
// standard error so that standard output carries only the audio.
TEST_F (RenderTest, StandardStreamsCarryWav)
{
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 20000, 2, 1.5), 44100.0, 16, false);
    ASSERT_EQ (run ({ path ("in.wav"), path ("file.wav") }).status, 0);

    juce::MemoryBlock inBytes;
    ASSERT_TRUE (dir.getChildFile ("in.wav").loadFileAsData (inBytes));
    std::istringstream in (std::string ((const char*) inBytes.getData(), inBytes.getSize()));
    std::ostringstream out, err;
    ASSERT_EQ (orvan::render::runCommandLine ({ "--json", "-", "-" }, in, out, err), 0) << err.str();
    juce::MemoryBlock fileBytes;
    ASSERT_TRUE (dir.getChildFile ("file.wav").loadFileAsData (fileBytes));
    EXPECT_TRUE (juce::MemoryBlock (out.str().data(), out.str().size()) == fileBytes);
    EXPECT_TRUE (parseJson (err.str()).isObject()) << err.str();
    EXPECT_EQ (listing(), juce::StringArray ({ "file.wav", "in.wav" }));

    // Standard input takes WAV only.
    writeSound (dir.getChildFile ("in.aiff"), music (44100.0, 2000, 2, 0.5), 44100.0, 16, false);
    juce::MemoryBlock aiff;
    ASSERT_TRUE (dir.getChildFile ("in.aiff").loadFileAsData (aiff));
    std::istringstream aiffIn (std::string ((const char*) aiff.getData(), aiff.getSize()));
    std::ostringstream none, why;
    EXPECT_EQ (orvan::render::runCommandLine ({ "-", "-" }, aiffIn, none, why), 1);
    EXPECT_TRUE (none.str().empty());
    EXPECT_EQ (why.str(), "orvan-render: standard input: not a WAV stream that can be read\n");
}

// The output's extension picks the container, in any case.
TEST_F (RenderTest, ExtensionPicksTheContainer)
{
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 5000, 2, 0.8), 44100.0, 16, false);
    for (const auto& [name, format] : { std::pair<const char*, const char*> { "a.WAV", "WAV file" }, { "b.aif", "AIFF file" },
                                        { "c.AIFF", "AIFF file" }, { "d.Flac", "FLAC file" } })
    {
        ASSERT_EQ (run ({ path ("in.wav"), path (name) }).status, 0) << name;
        EXPECT_EQ (readSound (dir.getChildFile (name)).format, format) << name;
    }
}

TEST_F (RenderBinary, PrintsJsonAndExitsCleanly)
{
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 20000, 2), 44100.0, 16, false);
    const pid_t pid = start ({ "--json", path ("in.wav"), path ("out.wav") }, io.getChildFile ("out"), io.getChildFile ("err"));
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    EXPECT_TRUE (parseJson (io.getChildFile ("out").loadFileAsString().toStdString()).isObject());
    EXPECT_EQ (io.getChildFile ("err").loadFileAsString(), "");
    io.deleteRecursively();
}
} // namespace
