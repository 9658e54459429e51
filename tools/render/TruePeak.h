#pragma once

#include <vector>

// The sample peak and the true peak of a signal, computed exactly as libebur128 computes them
// (the same figures, bit for bit) at a fraction of its cost.
//
// libebur128 finds the peak between the samples with a polyphase interpolator built from a
// 49-tap Hann-windowed sinc: 4 times oversampled below 96 kHz, twice below 192 kHz, and not
// at all from 192 kHz up. Each interpolated point is a sum in double precision, tap by tap in
// the same order, then rounded to single precision. Doing exactly those operations, two
// neighbouring output points side by side in one SSE2 register, and reading each sample once
// for all phases, gives the very same numbers several times faster; skipping the points that
// cannot exceed a peak already found makes it faster still on most material. The phase that
// falls on the samples themselves is the sample peak, so it is not computed twice.
namespace orvan::render
{
class PeakMeter
{
public:
    PeakMeter (int numChannels, double sampleRate);

    // Channel-by-channel frames, continuing the signal from the last call.
    void add (const float* const* channels, int numFrames) noexcept;

    // Linear magnitudes of the loudest channel. The true peak is never below the sample peak.
    double samplePeak() const noexcept;
    double truePeak() const noexcept;

    // The interpolation factor used at this rate: 4, 2 or 1 (none).
    int oversampling() const noexcept { return factor; }

private:
    struct Channel
    {
        std::vector<double> signal;      // the last `history` samples, then the block being measured
        double samplePeak = 0.0;
        double betweenPeak = 0.0;        // largest magnitude of the interpolated points, unrounded
    };

    void interpolate (Channel& channel, int numFrames) noexcept;

    int factor = 1;
    int phases = 0;                      // interpolated phases besides the one on the samples
    int taps = 0;                        // taps of each of those phases
    int history = 0;                     // samples of the past kept before each piece
    double reach = 0.0;                  // no interpolated point exceeds the largest sample near it times this
    std::vector<double> coefficients;    // phase by phase, newest sample's tap first
    std::vector<Channel> channelState;

    static constexpr int piece = 2048;   // frames converted to double at a time, kept in cache
};
} // namespace orvan::render
