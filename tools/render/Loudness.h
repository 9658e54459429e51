#pragma once

#include "TruePeak.h"

#include <ebur128.h>

#include <limits>
#include <memory>
#include <vector>

// Loudness and peaks as the field measures them: libebur128's EBU R128 / ITU-R BS.1770-4
// integrated loudness, loudness range, sample peak and true peak, so that the figures
// match the meters people already trust.
namespace orvan::render
{
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Any figure reads NaN when it was not measured (see Metering) or cannot be at this rate.
struct Measurement
{
    double integratedLufs = minusInfinity;   // minus infinity: silence, or under 400 ms
    double rangeLu = 0.0;
    double samplePeakDbfs = minusInfinity;
    double truePeakDbtp = minusInfinity;     // never below the sample peak
};

// What a meter measures. The loudness search needs only the integrated loudness, a
// true-peak search also the true peak; the render that is kept measures all. Figures not
// measured read as NaN ("n/a").
enum class Metering
{
    loudness,
    loudnessAndTruePeak,
    full
};

// libebur128 measures the loudness and its range; the peaks come from PeakMeter, which
// computes libebur128's own peak figures exactly, much faster.
class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate, Metering metering = Metering::full);
    ~LoudnessMeter();

    // One frame of every channel at a time; frames are measured in blocks internally.
    void add (int channel, float sample) noexcept { pending[(size_t) channel][(size_t) count] = sample; }
    void endFrame() noexcept
    {
        if (++count == blockFrames)
            flush();
    }

    // Channel-by-channel frames, continuing the signal. The loudness and the peaks are two
    // independent halves, which two threads may feed at the same time, each in order.
    void add (const float* const* source, int numFrames) noexcept
    {
        addLoudness (source, numFrames);
        addPeaks (source, numFrames);
    }
    void addLoudness (const float* const* source, int numFrames) noexcept;
    void addPeaks (const float* const* source, int numFrames) noexcept;

    // False when libebur128 cannot measure at this rate (outside 16 Hz to 2.8 MHz): the
    // figures then read as unknown.
    bool canMeasure() const noexcept { return state != nullptr; }
    bool measuresPeaks() const noexcept { return peaks != nullptr; }

    Measurement result();

    // The integrated loudness of several meters' material measured as one programme (an
    // album): every meter's gating blocks together. Minus infinity when there is too little.
    static double integratedLufsTogether (const std::vector<LoudnessMeter*>& meters);

private:
    void flush() noexcept;

    static constexpr int blockFrames = 4096;
    int channels;
    Metering metering;
    ebur128_state* state = nullptr;
    std::unique_ptr<PeakMeter> peaks;            // none when the peaks are not measured
    std::vector<std::vector<float>> pending;     // frames given one at a time, not yet measured
    std::vector<const float*> pendingChannels;   // where each channel of them starts
    std::vector<float> interleaved;              // the frame order libebur128 takes
    int count = 0;
};

// 20 log10 of a magnitude; minus infinity for silence.
double toDecibels (double magnitude) noexcept;
} // namespace orvan::render
