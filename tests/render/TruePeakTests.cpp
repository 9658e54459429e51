// The renderer's peak meter computes libebur128's own sample and true peaks: on every
// signal, at every rate the library treats differently (4 times oversampled below 96 kHz,
// twice below 192 kHz, not at all above), mono and stereo, fed in pieces of any size, its
// figures are the library's to the last bit. And the loudness meter measures exactly what
// each pass asks for, with libebur128's figures.

#include "Loudness.h"
#include "RenderTesting.h"
#include "TruePeak.h"

#include <ebur128.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace rendertesting;

// Fed in ragged pieces: one frame, a few, and more than the meter converts at a time.
void feedRagged (const Channels& c, const std::function<void (const float* const*, int)>& add)
{
    const int sizes[] = { 1, 3, 2047, 4, 2049, 5000, 7 };
    std::vector<const float*> at (c.size());
    for (size_t start = 0, k = 0; start < c[0].size(); ++k)
    {
        const int n = (int) std::min<size_t> ((size_t) sizes[k % 7], c[0].size() - start);
        for (size_t ch = 0; ch < c.size(); ++ch)
            at[ch] = c[ch].data() + start;
        add (at.data(), n);
        start += (size_t) n;
    }
}

struct Signal
{
    std::string name;
    std::function<Channels (double rate)> make;   // stereo; the mono case takes the left channel
};

// A sine of `frequency`, its peak at `peakDb`, starting at `phaseDegrees` of its cycle on
// the first sample; the right channel a quarter of a cycle later.
Channels sine (double rate, double frequency, double peakDb, double phaseDegrees, double seconds = 0.2)
{
    const double amplitude = std::pow (10.0, peakDb / 20.0), phase = phaseDegrees * M_PI / 180.0;
    Channels c (2, std::vector<float> ((size_t) (rate * seconds)));
    for (size_t i = 0; i < c[0].size(); ++i)
    {
        const double w = 2.0 * M_PI * frequency * (double) i / rate;
        c[0][i] = (float) (amplitude * std::sin (w + phase));
        c[1][i] = (float) (amplitude * std::sin (w + phase + M_PI / 2.0));
    }
    return c;
}

Channels clipped (Channels c, float limit)
{
    for (auto& channel : c)
        for (auto& v : channel)
            v = std::clamp (v, -limit, limit);
    return c;
}

std::vector<Signal> signals()
{
    const size_t n = 9000;
    return {
        // The true-peak cases of EBU Tech 3341 as their descriptions give them: a quarter-rate
        // sine at -6 dBTP starting at 0, 45, 60 and 67.5 degrees, and at 45 degrees with its
        // samples at full scale, +3 dBTP between them.
        { "quarter_rate_0deg", [] (double r) { return sine (r, r / 4.0, -6.0, 0.0); } },
        { "quarter_rate_45deg", [] (double r) { return sine (r, r / 4.0, -6.0, 45.0); } },
        { "quarter_rate_60deg", [] (double r) { return sine (r, r / 4.0, -6.0, 60.0); } },
        { "quarter_rate_67_5deg", [] (double r) { return sine (r, r / 4.0, -6.0, 67.5); } },
        { "quarter_rate_samples_full_scale", [] (double r) { return sine (r, r / 4.0, 20.0 * std::log10 (std::sqrt (2.0)), 45.0); } },
        // On the analysis bins and between them.
        { "eighth_rate_22_5deg", [] (double r) { return sine (r, r / 8.0, -0.5, 22.5); } },
        { "half_rate", [] (double r) { return sine (r, r / 2.0, -1.0, 90.0); } },
        { "sine_997Hz", [] (double r) { return sine (r, 997.0, 0.0, 10.0); } },
        { "sine_0_45_rate", [] (double r) { return sine (r, r * 0.45, -0.3, 57.0); } },
        { "sine_0_3_rate", [] (double r) { return sine (r, r * 0.3, -2.0, 3.0); } },
        { "sine_19997Hz", [] (double r) { return sine (r, 19997.0, -0.1, 33.0); } },
        // Clipped and dense.
        { "clipped_sine", [] (double r) { return clipped (sine (r, 1000.0, 10.0, 0.0), 1.0f); } },
        { "clipped_high_sine", [] (double r) { return clipped (sine (r, r * 0.23, 6.0, 12.0), 0.9f); } },
        { "noise_loud", [] (double) { return channelsOf (testsignals::noise (1.5, n, 7)); } },
        { "music", [n] (double r) { return channelsOf (testsignals::music (r, n, 11)); } },
        { "transients", [n] (double r) { return channelsOf (testsignals::transients (r, n)); } },
        { "square", [n] (double r) { return channelsOf (testsignals::square (r, 110.0, 1.1, n)); } },
        { "impulse", [] (double) { Channels c (2, std::vector<float> (500, 0.0f)); c[0][250] = 1.0f; c[1][251] = -0.5f; return c; } },
        // What a float file may hold.
        { "silence", [] (double) { return Channels (2, std::vector<float> (300, 0.0f)); } },
        { "subnormal_level", [] (double r) { auto c = sine (r, 1000.0, 0.0, 0.0, 0.02); for (auto& ch : c) for (auto& v : ch) v *= 1.0e-39f; return c; } },
        { "hostile", [n] (double r) { return channelsOf (testsignals::hostile (r, n)); } },
        { "shorter_than_the_filter", [] (double) { return Channels { { 0.9f, -0.9f, 0.9f }, { -1.0f, 1.0f, 0.2f } }; } },
    };
}

struct Case
{
    std::string name;
    Signal signal;
    double rate;
    int channels;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const auto& signal : signals())
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const int channels : { 1, 2 })
                all.push_back ({ signal.name + "_" + std::to_string ((int) rate) + (channels == 1 ? "_mono" : "_stereo"), signal, rate, channels });
    return all;
}

class PeakMeterAgrees : public ::testing::TestWithParam<Case>
{
};

TEST_P (PeakMeterAgrees, WithLibebur128ToTheBit)
{
    const auto& c = GetParam();
    auto signal = c.signal.make (c.rate);
    signal.resize ((size_t) c.channels);

    orvan::render::PeakMeter meter (c.channels, c.rate);
    feedRagged (signal, [&] (const float* const* at, int n) { meter.add (at, n); });
    const auto library = libraryFigures (signal, c.rate);

    EXPECT_EQ (meter.samplePeak(), library.samplePeak);
    EXPECT_EQ (meter.truePeak(), library.truePeak)
        << "differs by " << 20.0 * std::log10 (meter.truePeak() / library.truePeak) << " dB";
}

INSTANTIATE_TEST_SUITE_P (Signals, PeakMeterAgrees, ::testing::ValuesIn (cases()),
                          [] (const auto& p) { return p.param.name; });

TEST (PeakMeter, OversamplesAsTheLibraryDoesAtEachRate)
{
    for (const auto& [rate, factor] : { std::pair<double, int> { 44100.0, 4 }, { 95999.4, 4 }, { 96000.0, 2 }, { 176400.0, 2 },
                                        { 192000.0, 1 }, { 384000.0, 1 } })
        EXPECT_EQ (orvan::render::PeakMeter (2, rate).oversampling(), factor) << rate;

    // A full-scale quarter-rate sine 45 degrees off its crests: about 3 dB more between the
    // samples at 4 times, and only the samples once the library stops oversampling.
    const auto between = sine (48000.0, 12000.0, 0.0, 45.0);
    orvan::render::PeakMeter at48k (2, 48000.0);
    feedRagged (between, [&] (const float* const* at, int n) { at48k.add (at, n); });
    EXPECT_NEAR (20.0 * std::log10 (at48k.samplePeak()), -3.01, 0.01);
    EXPECT_GT (20.0 * std::log10 (at48k.truePeak() / at48k.samplePeak()), 2.9);

    const auto high = sine (192000.0, 48000.0, 0.0, 45.0);
    orvan::render::PeakMeter at192k (2, 192000.0);
    feedRagged (high, [&] (const float* const* at, int n) { at192k.add (at, n); });
    EXPECT_EQ (at192k.truePeak(), at192k.samplePeak());
}

// Each pass measures only what it needs; what it measures is libebur128's figure exactly,
// whether the frames come one at a time or in blocks.
TEST (LoudnessMeter, MeasuresWhatEachPassAsksForWithTheLibrarysFigures)
{
    using orvan::render::Metering;
    const double rate = 48000.0;
    const auto signal = channelsOf (testsignals::music (rate, (size_t) rate * 2, 5, 1.2));
    const auto library = libraryFigures (signal, rate);
    // The library sums a gating block over a history as long as its longest window, so the
    // integrated loudness measured alone differs from the full measurement in its last bits.
    const auto libraryLoudnessAlone = libraryFigures (signal, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);

    for (const auto metering : { Metering::loudness, Metering::loudnessAndTruePeak, Metering::full })
    {
        orvan::render::LoudnessMeter blocks (2, rate, metering), frames (2, rate, metering);
        feedRagged (signal, [&] (const float* const* at, int n) { blocks.add (at, n); });
        for (size_t i = 0; i < signal[0].size(); ++i)
        {
            frames.add (0, signal[0][i]);
            frames.add (1, signal[1][i]);
            frames.endFrame();
        }
        for (auto* meter : { &blocks, &frames })
        {
            const auto m = meter->result();
            EXPECT_EQ (m.integratedLufs, metering == Metering::full ? library.integrated : libraryLoudnessAlone.integrated);
            if (metering == Metering::full)
            {
                EXPECT_EQ (m.rangeLu, library.range);
                EXPECT_EQ (m.samplePeakDbfs, 20.0 * std::log10 (library.samplePeak));
            }
            else
            {
                EXPECT_TRUE (std::isnan (m.rangeLu));
                EXPECT_TRUE (std::isnan (m.samplePeakDbfs));
            }
            if (metering == Metering::loudness)
                EXPECT_TRUE (std::isnan (m.truePeakDbtp));
            else
                EXPECT_EQ (m.truePeakDbtp, 20.0 * std::log10 (library.truePeak));
        }
    }

    // A rate the library cannot measure leaves every figure unknown.
    orvan::render::LoudnessMeter tooSlow (2, 10.0);
    EXPECT_FALSE (tooSlow.canMeasure());
    EXPECT_TRUE (std::isnan (tooSlow.result().integratedLufs));
}
} // namespace
