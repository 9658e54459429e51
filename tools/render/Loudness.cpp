#include "Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace orvan::render
{
LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate)
    : channels (numChannels), pending ((size_t) (blockFrames * numChannels))
{
    // The library takes whole hertz; a fractional rate is measured at the nearest one.
    if (sampleRate >= 16.0 && sampleRate <= 2822400.0)
        state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate),
                              EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
}

LoudnessMeter::~LoudnessMeter()
{
    if (state != nullptr)
        ebur128_destroy (&state);
}

void LoudnessMeter::flush() noexcept
{
    if (state != nullptr && count > 0)
        ebur128_add_frames_float (state, pending.data(), (size_t) count);
    count = 0;
}

Measurement LoudnessMeter::result()
{
    flush();
    Measurement m;
    if (state == nullptr)
    {
        m.integratedLufs = m.rangeLu = m.samplePeakDbfs = m.truePeakDbtp = std::nan ("");
        return m;
    }
    double value = 0.0;
    if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS && std::isfinite (value))
        m.integratedLufs = value;
    if (ebur128_loudness_range (state, &value) == EBUR128_SUCCESS && std::isfinite (value))
        m.rangeLu = value;
    double samplePeak = 0.0, truePeak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        if (ebur128_sample_peak (state, (unsigned int) ch, &value) == EBUR128_SUCCESS)
            samplePeak = std::max (samplePeak, value);
        if (ebur128_true_peak (state, (unsigned int) ch, &value) == EBUR128_SUCCESS)
            truePeak = std::max (truePeak, value);
    }
    // The signal between the samples passes through the samples themselves.
    m.samplePeakDbfs = toDecibels (samplePeak);
    m.truePeakDbtp = toDecibels (std::max (truePeak, samplePeak));
    return m;
}

double LoudnessMeter::integratedLufsTogether (const std::vector<LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (auto* meter : meters)
    {
        meter->flush();
        if (meter->state == nullptr)
            return std::nan ("");
        states.push_back (meter->state);
    }
    double value = 0.0;
    if (states.empty() || ebur128_loudness_global_multiple (states.data(), states.size(), &value) != EBUR128_SUCCESS
        || ! std::isfinite (value))
        return minusInfinity;
    return value;
}

double toDecibels (double magnitude) noexcept
{
    return magnitude > 0.0 ? 20.0 * std::log10 (magnitude) : minusInfinity;
}
} // namespace orvan::render
