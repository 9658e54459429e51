// The ceiling holds at every sample: material that runs into silence, half-waves longer
// than the lookahead, levels that never change sign and signs that change only through
// exact zeros all leave the engine limited, at every rate, and silence stays silent.
// The renderer, which flushes the lookahead with silence at the end of a file, therefore
// limits the end of the file like the rest of it.

#include "DSP.h"
#include "PluginProcessor.h"
#include "Render.h"
#include "TestSignals.h"
#include "oracle/ReferenceEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
int lookahead (double rate)
{
    return OrvanAudioProcessor::lookaheadFor (rate);
}

// Dense, loud material cut off at `cut` seconds, then digital silence.
testsignals::Stereo cutIntoSilence (double rate, size_t frames, double cut, uint64_t seed)
{
    auto s = testsignals::music (rate, frames, seed, 2.0);
    for (size_t i = (size_t) (cut * rate); i < frames; ++i)
        s.left[i] = s.right[i] = 0.0;
    return s;
}

// Levels that never change sign: above the ceiling, below it, back above, then silence.
testsignals::Stereo dcSteps (size_t frames)
{
    const double steps[] = { 1.5, 0.4, -1.3, -0.2, 0.95, 0.0 };
    testsignals::Stereo s;
    for (size_t i = 0; i < frames; ++i)
    {
        const double v = steps[std::min<size_t> (i * 6 / frames, 5)];
        s.left.push_back (v);
        s.right.push_back (-0.9 * v);
    }
    return s;
}

// Loud half-waves of 2 ms whose sign changes only through an exact zero sample, so that no
// product of neighbours is ever negative and no crossing is ever found.
testsignals::Stereo zeroCrossings (double rate, size_t frames)
{
    const size_t half = std::max<size_t> (2, (size_t) (rate * 0.002));
    testsignals::Stereo s;
    for (size_t i = 0; i < frames; ++i)
    {
        const size_t k = i % half;
        const double sign = (i / half) % 2 == 0 ? 1.0 : -1.0;
        const double v = k == 0 ? 0.0 : sign * 1.6 * std::sin (M_PI * (double) k / (double) half);
        s.left.push_back (v);
        s.right.push_back (0.7 * v);
    }
    return s;
}

struct CeilingCase
{
    std::string name;
    std::function<testsignals::Stereo (double rate, size_t frames)> make;
    double levelDb;
};

std::vector<CeilingCase> ceilingCases()
{
    return {
        { "cut_early", [] (double r, size_t n) { return cutIntoSilence (r, n, 0.1037, 3); }, -2.0 },
        { "cut_middle", [] (double r, size_t n) { return cutIntoSilence (r, n, 0.2511, 8); }, -0.1 },
        { "cut_late", [] (double r, size_t n) { return cutIntoSilence (r, n, 0.3999, 21); }, -6.0 },
        { "noise_cut", [] (double, size_t n)
          {
              auto s = testsignals::noise (1.0, n, 4);
              for (size_t i = n * 2 / 3; i < n; ++i)
                  s.left[i] = s.right[i] = 0.0;
              return s;
          },
          -1.0 },
        { "sine_5Hz", [] (double r, size_t n) { return testsignals::sine (r, 5.0, 1.4, n); }, -1.0 },
        { "sine_10Hz", [] (double r, size_t n) { return testsignals::sine (r, 10.0, 1.0, n, 1.9); }, -3.0 },
        { "sine_16Hz", [] (double r, size_t n) { return testsignals::sine (r, 16.0, 1.2, n); }, -0.1 },
        { "dc_steps", [] (double, size_t n) { return dcSteps (n); }, -1.0 },
        { "exact_zero_crossings", [] (double r, size_t n) { return zeroCrossings (r, n); }, -2.0 },
    };
}

struct Layout
{
    std::string caseName;
    double rate;
    bool mono;
};

class CeilingHolds : public ::testing::TestWithParam<Layout>
{
};

// Feeds the material and then one ring of silence, as a host (or the renderer) does after a
// region ends, so that every input sample comes out. The transcription runs beside the
// engine, so these cases widen the bit-for-bit comparison too.
TEST_P (CeilingHolds, AtEverySample)
{
    const auto& param = GetParam();
    for (const auto& c : ceilingCases())
    {
        if (c.name != param.caseName)
            continue;

        const double rate = param.rate;
        const int length = lookahead (rate);
        const auto input = c.make (rate, (size_t) (rate * 0.5));
        const double allowed = std::exp ((c.levelDb + 0.01) / 20.0 * 2.302585092994046);

        CDSP engine;
        ReferenceEngine oracle;
        engine.Reset (length);
        oracle.reset (length);

        const size_t total = input.size() + (size_t) length;
        for (size_t i = 0; i < total; ++i)
        {
            const double inL = i < input.size() ? input.left[i] : 0.0;
            const double inR = i < input.size() ? input.right[i] : 0.0;
            double l = 0, r = 0, ol = 0, orr = 0;
            engine.DoProcess (inL, inR, &l, &r, rate, c.levelDb, param.mono);
            oracle.process (inL, inR, &ol, &orr, rate, c.levelDb, param.mono);
            ASSERT_EQ (std::memcmp (&l, &ol, sizeof l), 0) << "frame " << i;
            ASSERT_EQ (std::memcmp (&r, &orr, sizeof r), 0) << "frame " << i;

            if (i < (size_t) length)
                continue;
            const size_t source = i - (size_t) length;
            // In mono the right channel is a plain delay that the processor discards.
            const int channels = param.mono ? 1 : 2;
            const double outs[2] = { l, r };
            const double ins[2] = { input.left[source], input.right[source] };
            for (int ch = 0; ch < channels; ++ch)
            {
                ASSERT_LE (std::abs (outs[ch]), allowed) << "frame " << i << " channel " << ch;
                if (ins[ch] == 0.0)
                {
                    ASSERT_EQ (outs[ch], 0.0) << "frame " << i << " channel " << ch;
                }
            }
        }
    }
}

std::vector<Layout> layouts()
{
    std::vector<Layout> all;
    for (const auto& c : ceilingCases())
        for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
            for (bool mono : { false, true })
                all.push_back ({ c.name, rate, mono });
    return all;
}

INSTANTIATE_TEST_SUITE_P (SignalsRatesLayouts, CeilingHolds, ::testing::ValuesIn (layouts()),
                          [] (const auto& testInfo)
                          {
                              return testInfo.param.caseName + "_" + std::to_string ((int) testInfo.param.rate)
                                     + (testInfo.param.mono ? "_mono" : "_stereo");
                          });

TEST (Ceiling, ForAHalfWaveThatBeganBeyondARingAResetShortened)
{
    // At 96 kHz the last crossing lands far beyond the 44.1 kHz ring; after the reset the
    // open half-wave counts from position 0, so it is measured when the ring comes round.
    CDSP engine;
    ReferenceEngine oracle;
    engine.Reset (lookahead (96000.0));
    oracle.reset (lookahead (96000.0));
    const auto sine = testsignals::sine (96000.0, 500.0, 0.5, 4000);
    double l = 0, r = 0, ol = 0, orr = 0;
    for (size_t i = 0; i < sine.size(); ++i)
    {
        engine.DoProcess (sine.left[i], sine.right[i], &l, &r, 96000.0, -1.0, false);
        oracle.process (sine.left[i], sine.right[i], &ol, &orr, 96000.0, -1.0, false);
    }

    const int length = lookahead (44100.0);
    engine.Reset (length);
    oracle.reset (length);
    for (int i = 0; i < 4 * length; ++i)
    {
        engine.DoProcess (1.5, -1.5, &l, &r, 44100.0, -1.0, false);
        oracle.process (1.5, -1.5, &ol, &orr, 44100.0, -1.0, false);
        ASSERT_EQ (std::memcmp (&l, &ol, sizeof l), 0) << i;
        ASSERT_EQ (std::memcmp (&r, &orr, sizeof r), 0) << i;
        if (i >= length)
        {
            ASSERT_LT (std::abs (l), 0.9) << i;
            ASSERT_LT (std::abs (r), 0.9) << i;
        }
    }
    EXPECT_GT (oracle.fullRingLimits(), 0);
}

void writeWav (const juce::File& file, const testsignals::Stereo& s, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release(); // the writer owns it now
    juce::AudioBuffer<float> buffer (2, (int) s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        buffer.setSample (0, (int) i, (float) s.left[i]);
        buffer.setSample (1, (int) i, (float) s.right[i]);
    }
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}
} // namespace

TEST (Ceiling, InTheRenderersCompensatedFileUpToItsLastSample)
{
    // Files that end in the middle of loud half-waves: the renderer flushes the lookahead
    // with silence and takes the delay out, so the file's last half-wave runs into silence.
    const double rate = 44100.0;
    const auto dir = juce::File::createTempFile ("orvan-ceiling");
    ASSERT_TRUE (dir.createDirectory());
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
        writeWav (input, ending.sound, rate);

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
    dir.deleteRecursively();
}
