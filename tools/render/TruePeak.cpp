#include "TruePeak.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace orvan::render
{
namespace
{
// Two doubles side by side: two neighbouring output points computed by the same operations.
struct Pair
{
    __m128d v;

    static Pair load (const double* p) noexcept { return { _mm_loadu_pd (p) }; }
    static Pair broadcast (double x) noexcept { return { _mm_set1_pd (x) }; }
    static Pair zero() noexcept { return { _mm_setzero_pd() }; }

    friend Pair operator+ (Pair a, Pair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend Pair operator* (Pair a, Pair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }

    Pair magnitude() const noexcept { return { _mm_andnot_pd (_mm_set1_pd (-0.0), v) }; }

    // Lane by lane `candidate > running ? candidate : running`, the comparison libebur128
    // makes: a NaN never becomes the peak.
    static Pair larger (Pair candidate, Pair running) noexcept { return { _mm_max_pd (candidate.v, running.v) }; }

    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }

    // True when both lanes are at or below `limit`'s (false for a NaN).
    bool atMost (Pair limit) const noexcept { return _mm_movemask_pd (_mm_cmple_pd (v, limit.v)) == 3; }
};

double larger (double candidate, double running) noexcept
{
    return candidate > running ? candidate : running;
}

// libebur128's interpolator: 49 taps of a sinc of the oversampling factor's width under a
// Hann window; coefficients below one millionth are left out. `phaseTaps[f]` lists phase f's
// (age of the sample, coefficient) pairs in the library's order.
constexpr int filterTaps = 49;
constexpr double negligible = 0.000001;

std::vector<std::vector<std::pair<int, double>>> interpolatorPhases (int factor)
{
    std::vector<std::vector<std::pair<int, double>>> phaseTaps ((size_t) factor);
    for (int j = 0; j < filterTaps; ++j)
    {
        const double m = (double) j - (double) (filterTaps - 1) / 2.0;
        double c = 1.0;
        if (std::fabs (m) > negligible)
            c = std::sin (m * M_PI / factor) / (m * M_PI / factor);
        c *= 0.5 * (1 - std::cos (2 * M_PI * j / (filterTaps - 1)));
        if (std::fabs (c) > negligible)
            phaseTaps[(size_t) (j % factor)].emplace_back (j / factor, c);
    }
    return phaseTaps;
}

// The interpolated points of frames [0, count) of `x` (which reaches `Taps` samples into the
// past), over `Phases` phases whose taps read the newest sample first; returns the largest
// magnitude, unrounded, or `running` if none is larger. Four frames at a time, two per
// register, so that six sums are in flight while each sample is read once for every phase.
//
// No point can exceed the largest nearby sample times `reach` (the largest sum of a phase's
// tap magnitudes, with a margin for rounding); where that stays at or below `floor` (a peak
// already found, sample or interpolated) the points cannot change the figure and are not
// computed. On most material that is nearly every point; a full-scale sine skips none.
template <int Phases, int Taps>
double interpolatedPeak (const double* x, int count, const double* coefficients, double reach, double floor,
                         double running) noexcept
{
    auto peak = Pair::broadcast (running);
    const auto skipBelow = Pair::broadcast (floor), scale = Pair::broadcast (reach);
    int n = 0;
    for (; n + 4 <= count; n += 4)
    {
        auto nearby = Pair::zero();
        for (int j = n - Taps; j < n + 4; j += 2)
            nearby = Pair::larger (Pair::load (x + j).magnitude(), nearby);
        if ((nearby * scale).atMost (skipBelow))
            continue;

        Pair low[(size_t) Phases], high[(size_t) Phases];
        for (int p = 0; p < Phases; ++p)
            low[p] = high[p] = Pair::zero();
        for (int k = 0; k < Taps; ++k)
        {
            const auto first = Pair::load (x + n - k), second = Pair::load (x + n + 2 - k);
            for (int p = 0; p < Phases; ++p)
            {
                const auto c = Pair::broadcast (coefficients[p * Taps + k]);
                low[p] = low[p] + first * c;
                high[p] = high[p] + second * c;
            }
        }
        for (int p = 0; p < Phases; ++p)
            peak = Pair::larger (high[p].magnitude(), Pair::larger (low[p].magnitude(), peak));
    }

    double lanes[2];
    peak.store (lanes);
    running = larger (lanes[1], lanes[0]);

    // The last frames one at a time, in the same operations, one lane used.
    for (; n < count; ++n)
        for (int p = 0; p < Phases; ++p)
        {
            auto sum = Pair::zero();
            for (int k = 0; k < Taps; ++k)
                sum = sum + Pair::broadcast (x[n - k]) * Pair::broadcast (coefficients[p * Taps + k]);
            sum.magnitude().store (lanes);
            running = larger (lanes[0], running);
        }
    return running;
}
} // namespace

PeakMeter::PeakMeter (int numChannels, double sampleRate)
{
    // libebur128 decides on the whole-hertz rate it was given.
    const long rate = std::lround (sampleRate);
    factor = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;

    if (factor > 1)
    {
        // Every phase is either the samples themselves (one tap of exactly 1) or a full set of
        // taps over the newest samples: 3 phases of 12 at 4 times, 1 of 24 at twice.
        for (const auto& phase : interpolatorPhases (factor))
        {
            if (phase.size() == 1 && phase[0].second == 1.0)
                continue;
            ++phases;
            taps = (int) phase.size();
            // Their taps come newest sample first, one per sample: the kernel reads them so.
            double magnitudes = 0.0;
            for (const auto& tap : phase)
            {
                coefficients.push_back (tap.second);
                magnitudes += std::fabs (tap.second);
            }
            reach = std::max (reach, magnitudes * (1.0 + 1.0e-9));
        }
        // One sample more than the taps reach, so that the samples near each step can be read
        // two at a time.
        history = taps;
    }
    channelState.resize ((size_t) numChannels);
    for (auto& channel : channelState)
        channel.signal.assign ((size_t) (history + piece), 0.0);
}

void PeakMeter::add (const float* const* channels, int numFrames) noexcept
{
    for (size_t ch = 0; ch < channelState.size(); ++ch)
    {
        auto& state = channelState[ch];
        for (int start = 0; start < numFrames; start += piece)
        {
            const int count = std::min (piece, numFrames - start);
            const float* in = channels[ch] + start;
            double* signal = state.signal.data() + history;
            double samplePeak = state.samplePeak;
            for (int i = 0; i < count; ++i)
            {
                signal[i] = (double) in[i];
                samplePeak = larger (std::fabs (signal[i]), samplePeak);
            }
            state.samplePeak = samplePeak;
            interpolate (state, count);
        }
    }
}

void PeakMeter::interpolate (Channel& channel, int count) noexcept
{
    if (factor == 1)
        return;
    const double* x = channel.signal.data() + history;
    const double floor = std::max (channel.samplePeak, channel.betweenPeak);
    channel.betweenPeak = factor == 4 ? interpolatedPeak<3, 12> (x, count, coefficients.data(), reach, floor, channel.betweenPeak)
                                      : interpolatedPeak<1, 24> (x, count, coefficients.data(), reach, floor, channel.betweenPeak);
    // The newest samples become the history of the next piece.
    std::memmove (channel.signal.data(), channel.signal.data() + count, (size_t) history * sizeof (double));
}

double PeakMeter::samplePeak() const noexcept
{
    double peak = 0.0;
    for (const auto& channel : channelState)
        peak = std::max (peak, channel.samplePeak);
    return peak;
}

double PeakMeter::truePeak() const noexcept
{
    double peak = samplePeak();
    for (const auto& channel : channelState)
    {
        // libebur128 rounds each interpolated point to single precision, with denormals
        // flushed to zero; rounding is monotonic, so rounding the largest is the same.
        auto between = (double) (float) channel.betweenPeak;
        if (between < (double) FLT_MIN)
            between = 0.0;
        peak = std::max (peak, between);
    }
    return peak;
}
} // namespace orvan::render
