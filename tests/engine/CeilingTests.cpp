// The ceiling holds at every sample: material that runs into silence, half-waves longer
// than the lookahead, levels that never change sign and signs that change only through
// exact zeros all leave the engine limited, at every rate, and silence stays silent.
// (The renderer's own file ends are checked in render/EngineMatchTests.cpp.)

#include "DSP.h"
#include "EngineTesting.h"
#include "TestSignals.h"
#include "oracle/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using enginetesting::bitsOf;
using enginetesting::lookahead;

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

    // Printed by name: the default prints the object's bytes, heap addresses and all, so that
    // each build would give the cases other names in ctest.
    friend void PrintTo (const Layout& l, std::ostream* os)
    {
        *os << l.caseName << " at " << l.rate << " Hz, " << (l.mono ? "mono" : "stereo");
    }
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
            ASSERT_EQ (bitsOf (l), bitsOf (ol)) << "frame " << i;
            ASSERT_EQ (bitsOf (r), bitsOf (orr)) << "frame " << i;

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
        ASSERT_EQ (bitsOf (l), bitsOf (ol)) << i;
        ASSERT_EQ (bitsOf (r), bitsOf (orr)) << i;
        if (i >= length)
        {
            ASSERT_LT (std::abs (l), 0.9) << i;
            ASSERT_LT (std::abs (r), 0.9) << i;
        }
    }
    EXPECT_GT (oracle.fullRingLimits(), 0);
}
} // namespace
