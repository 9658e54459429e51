// The file is the engine's output: the renderer drives the plug-in's processor exactly as a
// host does, so its file matches the engine fed directly bit for bit, lines up with the input
// when the lookahead is compensated, ignores the block size, takes a gain as a gain plug-in
// before the limiter would, and limits the end of a file like the rest of it.

#include "DSP.h"
#include "PluginProcessor.h"
#include "RenderTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

namespace
{
using namespace rendertesting;

// The engine fed directly, frame by frame, as the processor feeds it.
Channels engineOutput (const Channels& input, double rate, double levelDb, size_t extraSilence)
{
    CDSP engine;
    engine.Reset (OrvanAudioProcessor::lookaheadFor (rate));
    const bool mono = input.size() == 1;
    Channels out (input.size());
    const size_t n = input[0].size() + extraSilence;
    for (size_t i = 0; i < n; ++i)
    {
        const double l = i < input[0].size() ? (double) input[0][i] : 0.0;
        const double r = mono ? l : (i < input[1].size() ? (double) input[1][i] : 0.0);
        double ol = 0.0, orr = 0.0;
        engine.DoProcess (l, r, &ol, &orr, rate, levelDb, mono);
        out[0].push_back ((float) ol);
        if (! mono)
            out[1].push_back ((float) orr);
    }
    return out;
}

size_t countDifferences (const std::vector<float>& a, const std::vector<float>& b, size_t offsetB = 0)
{
    size_t differences = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i + offsetB >= b.size() || std::memcmp (&a[i], &b[i + offsetB], sizeof (float)) != 0)
            ++differences;
    return differences;
}

struct EngineCase
{
    const char* name;
    double rate;
    int channels;
    const char* level;
};

void PrintTo (const EngineCase& c, std::ostream* os) { *os << c.name; }

class RenderMatchesEngine : public RenderTest, public ::testing::WithParamInterface<EngineCase>
{
};

TEST_P (RenderMatchesEngine, RawOutputIsTheEngineAndCompensationShiftsItByTheLatency)
{
    const auto& c = GetParam();
    const size_t frames = (size_t) (c.rate * 0.8);
    const auto input = music (c.rate, frames, c.channels);
    writeSound (dir.getChildFile ("in.wav"), input, c.rate, 32, true);

    const auto raw = run ({ "--level", c.level, "--keep-latency", "--float", "--json", path ("in.wav"), path ("raw.wav") });
    ASSERT_EQ (raw.status, 0) << raw.err;
    const auto compensated = run ({ "--level", c.level, "--float", "--json", path ("in.wav"), path ("comp.wav") });
    ASSERT_EQ (compensated.status, 0) << compensated.err;

    const auto report = parseJson (raw.out);
    const double level = report["level_db"];
    const int latency = report["latency_samples"];
    EXPECT_EQ (latency, OrvanAudioProcessor::lookaheadFor (c.rate));
    EXPECT_EQ ((double) (float) level, level) << "the level is the parameter's single-precision value";
    EXPECT_NEAR (level, std::stod (c.level), 0.005);

    const auto expected = engineOutput (input, c.rate, level, (size_t) latency);
    const auto rawOut = readSound (dir.getChildFile ("raw.wav"));
    const auto compOut = readSound (dir.getChildFile ("comp.wav"));
    ASSERT_EQ (rawOut.samples.size(), (size_t) c.channels);
    ASSERT_EQ (compOut.samples.size(), (size_t) c.channels);

    for (size_t ch = 0; ch < (size_t) c.channels; ++ch)
    {
        ASSERT_EQ (rawOut.samples[ch].size(), frames);
        ASSERT_EQ (compOut.samples[ch].size(), frames);
        EXPECT_EQ (countDifferences (rawOut.samples[ch], expected[ch]), 0u) << "channel " << ch;
        // Compensated: the same engine output, read `latency` frames later, to the input's length.
        EXPECT_EQ (countDifferences (compOut.samples[ch], expected[ch], (size_t) latency), 0u) << "channel " << ch;
        // The raw file starts with the lookahead's silence.
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (rawOut.samples[ch][(size_t) i], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Files, RenderMatchesEngine,
                          ::testing::Values (EngineCase { "stereo_44k1", 44100.0, 2, "-1.0" },
                                             EngineCase { "mono_48k", 48000.0, 1, "-3.456" },
                                             EngineCase { "stereo_96k_default", 96000.0, 2, "-0.1" }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RenderTest, BlockSizeDoesNotChangeTheFile)
{
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 50000, 2), 44100.0, 32, true);
    juce::MemoryBlock first;
    for (const char* block : { "1", "64", "512", "4096", "1323" })
    {
        const auto out = std::string ("out-") + block + ".wav";
        ASSERT_EQ (run ({ "--block", block, path ("in.wav"), path (out.c_str()) }).status, 0);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (dir.getChildFile (out).loadFileAsData (bytes));
        if (first.isEmpty())
            first = bytes;
        else
            EXPECT_TRUE (bytes == first) << "block size " << block;
    }
}

// Drive is a gain plug-in in front of the limiter: the processor receives each sample
// times the factor, rounded once to single precision, and limits that bit for bit.
TEST_F (RenderTest, GainDrivesTheProcessorAsAGainPlugInBeforeIt)
{
    const double rate = 48000.0;
    const auto input = music (rate, 30000, 2, 0.7);
    writeSound (dir.getChildFile ("in.wav"), input, rate, 32, true);

    for (const char* gainText : { "6", "-7.25", "23.9" })
    {
        const double factor = orvan::render::gainFactor (std::stod (gainText));
        EXPECT_EQ (factor, std::pow (10.0, std::stod (gainText) / 20.0));
        Channels driven = input;
        for (auto& channel : driven)
            for (auto& v : channel)
                v = (float) ((double) v * factor);

        const auto r = run ({ "--json", "--gain", gainText, "--keep-latency", "--float", path ("in.wav"), path ("out.wav") });
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ ((double) parseJson (r.out)["gain_db"], std::stod (gainText));
        const auto expected = engineOutput (driven, rate, (double) -0.1f, 0);
        const auto out = readSound (dir.getChildFile ("out.wav"));
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (countDifferences (out.samples[ch], expected[ch]), 0u) << gainText << " dB, channel " << ch;

        // Switched off, the driven input itself comes out.
        ASSERT_EQ (run ({ "--off", "--gain", gainText, path ("in.wav"), path ("off.wav") }).status, 0);
        const auto off = readSound (dir.getChildFile ("off.wav"));
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (countDifferences (off.samples[ch], driven[ch]), 0u) << gainText << " dB off, channel " << ch;
    }

    // No gain changes no bit.
    ASSERT_EQ (run ({ path ("in.wav"), path ("plain.wav") }).status, 0);
    ASSERT_EQ (run ({ "--gain", "0", path ("in.wav"), path ("zero.wav") }).status, 0);
    EXPECT_TRUE (dir.getChildFile ("plain.wav").hasIdenticalContentTo (dir.getChildFile ("zero.wav")));
}

// Files that end in the middle of loud half-waves: the renderer flushes the lookahead with
// silence and takes the delay out, so the file's last half-wave runs into silence and is
// limited like the rest.
TEST_F (RenderTest, CeilingHoldsUpToTheCompensatedFilesLastSample)
{
    const double rate = 44100.0;
    struct Ending
    {
        testsignals::Stereo sound;
        double levelDb;
    };
    std::vector<Ending> endings;
    endings.push_back ({ testsignals::music (rate, (size_t) (rate * 0.4) + 17, 31, 2.0), -2.0 });
    endings.push_back ({ testsignals::music (rate, (size_t) (rate * 0.3) + 401, 32, 2.0), -3.0 });
    endings.push_back ({ testsignals::noise (1.0, (size_t) (rate * 0.5), 33), -1.0 });
    endings.push_back ({ testsignals::sine (rate, 10.0, 1.0, (size_t) (rate * 0.33)), -1.0 });

    int n = 0;
    for (const auto& ending : endings)
    {
        const auto input = dir.getChildFile ("in" + juce::String (n) + ".wav");
        writeSound (input, channelsOf (ending.sound), rate, 32, true);

        orvan::render::Options options;
        orvan::render::Path from, to;
        from.file = input;
        to.file = dir.getChildFile ("out" + juce::String (n) + ".wav");
        to.isInput = false;
        options.levelDb = ending.levelDb;
        options.floatOutput = true;
        std::string error;
        std::istringstream noInput;
        std::ostringstream noOutput;
        const auto report = orvan::render::renderFile (options, from, to, std::nullopt, noInput, noOutput, error);
        ASSERT_TRUE (report.has_value()) << error;
        EXPECT_TRUE (report->compensated);
        // The level's parameter steps hold -2, -3 and -1 exactly enough for 0.01 dB.
        EXPECT_GT (report->input.samplePeakDbfs, ending.levelDb + 0.5) << "ending " << n;
        EXPECT_LE (report->output.samplePeakDbfs, ending.levelDb + 0.01) << "ending " << n;
        ++n;
    }
}
} // namespace
