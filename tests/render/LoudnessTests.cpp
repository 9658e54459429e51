// Loudness: the meter reads known signals at their known values, a loudness target is met
// within a tenth of a loudness unit or refused with the reason, and the search for the gain
// ends within ten renders whatever the material does.

#include "RenderTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace
{
using namespace rendertesting;

// The figures come from libebur128; these cases have values known by construction, so a
// meter wired wrongly (a channel dropped, frames misaligned, dB of power taken as
// amplitude) reads off.
TEST (RenderLoudness, KnownSignalsReadTheirKnownValues)
{
    const double rate = 48000.0;
    // The EBU's calibration case: 1 kHz at -23 dBFS in both channels reads -23 LUFS.
    {
        const double amplitude = std::pow (10.0, -23.0 / 20.0);
        Channels c (2, std::vector<float> ((size_t) rate * 10));
        for (size_t i = 0; i < c[0].size(); ++i)
            c[0][i] = c[1][i] = (float) (amplitude * std::sin (2.0 * M_PI * 1000.0 * (double) i / rate));
        const auto m = measureChannels (c, rate);
        EXPECT_NEAR (m.integratedLufs, -23.0, 0.1);
        EXPECT_NEAR (m.rangeLu, 0.0, 0.1);
        EXPECT_NEAR (m.samplePeakDbfs, -23.0, 0.01);
    }
    // A full-scale quarter-rate sine whose samples fall 45 degrees off its crests: the samples
    // read 3 dB low, the signal between them reaches full scale. Faded in and out, because
    // an abrupt start really does overshoot between the samples.
    for (const double phase : { M_PI / 4.0, M_PI / 2.0 })
    {
        Channels c (1, std::vector<float> ((size_t) rate));
        for (size_t i = 0; i < c[0].size(); ++i)
        {
            const double fade = std::min ({ 1.0, (double) i / 4800.0, (double) (c[0].size() - 1 - i) / 4800.0 });
            c[0][i] = (float) (fade * std::sin (M_PI / 2.0 * (double) i + phase));
        }
        const auto m = measureChannels (c, rate);
        EXPECT_NEAR (m.samplePeakDbfs, phase == M_PI / 4.0 ? -3.0103 : 0.0, 0.1) << "phase " << phase;
        EXPECT_NEAR (m.truePeakDbtp, 0.0, 0.1) << "phase " << phase;
    }
    // Silence and material under one 400 ms gating block have no integrated loudness.
    EXPECT_EQ (measureChannels (Channels (2, std::vector<float> (48000, 0.0f)), rate).integratedLufs, orvan::render::minusInfinity);
    EXPECT_EQ (measureChannels (music (rate, 9000, 2, 0.5), rate).integratedLufs, orvan::render::minusInfinity);
}

struct TargetCase
{
    const char* name;
    std::function<Channels (double)> signal;
    const char* level;
    double target;
    const char* refusal;   // nullptr: the output must land within 0.1 LU
};

void PrintTo (const TargetCase& c, std::ostream* os) { *os << c.name; }

class RenderLoudnessTarget : public RenderTest, public ::testing::WithParamInterface<TargetCase>
{
};

Channels scaled (Channels c, double factor)
{
    for (auto& channel : c)
        for (auto& v : channel)
            v = (float) (v * factor);
    return c;
}

// A burst of noise every second, silent between: little loudness for much peak.
Channels sparse (double rate)
{
    const auto n = testsignals::noise (0.9, (size_t) (rate * 4), 7);
    Channels c { std::vector<float> (n.left.begin(), n.left.end()), std::vector<float> (n.right.begin(), n.right.end()) };
    for (size_t i = 0; i < c[0].size(); ++i)
        if (i % (size_t) rate > (size_t) (rate * 0.05))
            c[0][i] = c[1][i] = 0.0f;
    return c;
}

TEST_P (RenderLoudnessTarget, LandsWithinATenthOfALoudnessUnitOrRefuses)
{
    const auto& c = GetParam();
    const double rate = 44100.0;
    writeSound (dir.getChildFile ("in.wav"), c.signal (rate), rate, 16, false);
    const auto target = std::to_string (c.target);
    const auto r = run ({ "--json", "--level", c.level, "--loudness", target, path ("in.wav"), path ("out.wav") });

    if (c.refusal != nullptr)
    {
        EXPECT_EQ (r.status, 1);
        EXPECT_NE (r.err.find (c.refusal), std::string::npos) << r.err;
        EXPECT_EQ (listing(), juce::StringArray ({ "in.wav" }));
        return;
    }
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    const int renders = report["renders"];
    EXPECT_GE (renders, 1);
    // The search's passes, and the kept render that measures everything.
    EXPECT_LE (renders, orvan::render::LoudnessSearch::maximumRenders + 1);
    EXPECT_EQ ((double) report["loudness_target_lufs"], c.target);

    // Measured again from the file as written.
    const auto out = readSound (dir.getChildFile ("out.wav"));
    const auto measured = measureChannels (out.samples, rate);
    EXPECT_LT (std::fabs (measured.integratedLufs - c.target), 0.1) << measured.integratedLufs;
    // However hard the search drives the limiter, the ceiling holds (16-bit rounding aside).
    EXPECT_LE (measured.samplePeakDbfs, std::stod (c.level) + 0.01);
    EXPECT_NEAR ((double) report["output"]["integrated_lufs"], measured.integratedLufs, 1.0e-4);

    // The file is the render at the reported gain.
    const auto gain = juce::String ((double) report["gain_db"], 17).toStdString();
    ASSERT_EQ (run ({ "--level", c.level, "--gain", gain, path ("in.wav"), path ("again.wav") }).status, 0);
    EXPECT_TRUE (dir.getChildFile ("out.wav").hasIdenticalContentTo (dir.getChildFile ("again.wav")));
}

INSTANTIATE_TEST_SUITE_P (
    Material, RenderLoudnessTarget,
    ::testing::Values (
        TargetCase { "dense_to_streaming", [] (double rate) { return music (rate, (size_t) rate * 4, 2, 0.5); }, "-1.0", -14.0, nullptr },
        TargetCase { "dense_pushed_hard", [] (double rate) { return music (rate, (size_t) rate * 4, 2, 0.5); }, "-0.1", -7.0, nullptr },
        TargetCase { "sparse_to_broadcast", sparse, "-1.0", -23.0, nullptr },
        TargetCase { "sparse_out_of_reach", sparse, "-1.0", -3.0, "needs more than +24 dB of gain" },
        TargetCase { "quiet_raised", [] (double rate) { return scaled (music (rate, (size_t) rate * 4, 2, 0.5), 0.1); }, "-0.1", -16.0, nullptr },
        TargetCase { "quiet_out_of_reach", [] (double rate) { return scaled (music (rate, (size_t) rate * 4, 2, 0.5), 0.02); }, "-0.1", -9.0, "needs more than +24 dB" },
        TargetCase { "loud_brought_down", [] (double rate) { return music (rate, (size_t) rate * 4, 2, 3.0); }, "-0.5", -18.0, nullptr },
        TargetCase { "loud_below_reach", [] (double rate) { return music (rate, (size_t) rate * 4, 2, 3.0); }, "-0.5", -50.0, "needs less than -24 dB" }),
    [] (const auto& p) { return std::string (p.param.name); });

// A search that cannot converge stops at ten renders and says so, whatever the response.
TEST (RenderLoudnessSearch, NeverMoreThanTenRenders)
{
    std::string error;
    int renders = 0;
    // A response that jumps over the target: no gain lands within the tolerance.
    const auto jumpy = [] (double gainDb, std::string&) -> std::optional<double> { return gainDb < 3.0 ? -20.0 : -10.0; };
    EXPECT_FALSE (orvan::render::findGainForLoudness (-20.0, -14.0, jumpy, renders, error));
    EXPECT_EQ (renders, 10);
    EXPECT_NE (error.find ("within 10 renders"), std::string::npos) << error;

    // A plain gain (nothing limited) lands on the first render.
    const auto linear = [] (double gainDb, std::string&) -> std::optional<double> { return -20.0 + gainDb; };
    const auto gain = orvan::render::findGainForLoudness (-20.0, -14.0, linear, renders, error);
    ASSERT_TRUE (gain);
    EXPECT_EQ (renders, 1);
    EXPECT_NEAR (*gain, 6.0, 1.0e-12);

    // A strongly compressive response still converges inside the bracket.
    const auto squashed = [] (double gainDb, std::string&) -> std::optional<double> { return -20.0 + 12.0 * std::tanh (gainDb / 12.0); };
    ASSERT_TRUE (orvan::render::findGainForLoudness (-20.0, -9.0, squashed, renders, error)) << error;
    EXPECT_LE (renders, 10);
}
} // namespace
