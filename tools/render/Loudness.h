#pragma once

#include <ebur128.h>

#include <limits>
#include <vector>

// Loudness and peaks as the field measures them: libebur128's EBU R128 / ITU-R BS.1770-4
// integrated loudness, loudness range, sample peak and true peak, so that the figures
// match the meters people already trust.
namespace orvan::render
{
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

struct Measurement
{
    double integratedLufs = minusInfinity;   // minus infinity: silence, or under 400 ms
    double rangeLu = 0.0;
    double samplePeakDbfs = minusInfinity;
    double truePeakDbtp = minusInfinity;     // never below the sample peak
};

class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();

    // One frame of every channel at a time; frames are measured in blocks internally.
    void add (int channel, float sample) noexcept { pending[(size_t) (count * channels + channel)] = sample; }
    void endFrame() noexcept
    {
        if (++count == blockFrames)
            flush();
    }

    // False when libebur128 cannot measure at this rate (outside 16 Hz to 2.8 MHz): the
    // figures then read as unknown.
    bool canMeasure() const noexcept { return state != nullptr; }

    Measurement result();

    // The integrated loudness of several meters' material measured as one programme (an
    // album): every meter's gating blocks together. Minus infinity when there is too little.
    static double integratedLufsTogether (const std::vector<LoudnessMeter*>& meters);

private:
    void flush() noexcept;

    static constexpr int blockFrames = 4096;
    int channels;
    ebur128_state* state = nullptr;
    std::vector<float> pending;        // interleaved frames not yet handed to the library
    int count = 0;
};

// 20 log10 of a magnitude; minus infinity for silence.
double toDecibels (double magnitude) noexcept;
} // namespace orvan::render
