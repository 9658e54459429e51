/*
 * Feeds audio to libebur128 for gated loudness and range, and to a PeakMeter for the peaks, as far
 * as the Metering asks. Frames given one at a time are buffered per channel until a block of 4096
 * is full; channel arrays are interleaved block by block for the library. result and
 * integratedLufsTogether flush the buffer first, so a last partial block is still measured.
 */
#include "Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace orvan::render
{
namespace
{
int libraryModes (Metering metering)
{
    // Loudness range needs the library's LRA mode, which is requested only under full metering.
    return metering == Metering::full ? EBUR128_MODE_I | EBUR128_MODE_LRA : EBUR128_MODE_I;
}
} // namespace

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, Metering metering_)
    : channels (numChannels),
      metering (metering_),
      pending ((size_t) numChannels, std::vector<float> ((size_t) blockFrames)),
      interleaved ((size_t) (blockFrames * numChannels))
{
    // Each pending vector keeps its size, so these data pointers stay valid for the life of the
    // meter.
    for (auto& channel : pending)
        pendingChannels.push_back (channel.data());
    // The library takes whole hertz; a fractional rate is measured at the nearest one.
    if (sampleRate >= 16.0 && sampleRate <= 2822400.0)
    {
        state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), libraryModes (metering));
        // Peaks are measured under loudnessAndTruePeak and full, and only once the loudness half
        // was set up.
        if (state != nullptr && metering != Metering::loudness)
            peaks = std::make_unique<PeakMeter> (numChannels, sampleRate);
    }
}

LoudnessMeter::~LoudnessMeter()
{
    if (state != nullptr)
        ebur128_destroy (&state);
}

void LoudnessMeter::addLoudness (const float* const* source, int numFrames) noexcept
{
    if (state == nullptr)
        return;
    // Example: 10000 frames go in as blocks of 4096, 4096 and 1808, because the interleaving
    // buffer holds one block.
    for (int start = 0; start < numFrames; start += blockFrames)
    {
        const int n = std::min (blockFrames, numFrames - start);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = source[ch] + start;
            // Channel ch starts at offset ch and steps by the channel count, giving L R L R for
            // stereo.
            float* out = interleaved.data() + ch;
            for (int i = 0; i < n; ++i)
                out[i * channels] = in[i];
        }
        ebur128_add_frames_float (state, interleaved.data(), (size_t) n);
    }
}

void LoudnessMeter::addPeaks (const float* const* source, int numFrames) noexcept
{
    if (peaks != nullptr)
        peaks->add (source, numFrames);
}

void LoudnessMeter::flush() noexcept
{
    if (count == 0)
        return;
    // Goes through add, so buffered frames reach the peak meter as well as the loudness.
    add (pendingChannels.data(), count);
    count = 0;
}

Measurement LoudnessMeter::result()
{
    flush();
    Measurement m;
    const double unknown = std::nan ("");
    // Figures the metering did not ask for stay NaN; the integrated loudness keeps minus infinity
    // when the library gives nothing finite.
    m.rangeLu = m.samplePeakDbfs = m.truePeakDbtp = unknown;
    if (state == nullptr)
    {
        m.integratedLufs = unknown;
        return m;
    }
    double value = 0.0;
    if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS && std::isfinite (value))
        m.integratedLufs = value;
    if (metering == Metering::full)
    {
        m.rangeLu = 0.0;
        if (ebur128_loudness_range (state, &value) == EBUR128_SUCCESS && std::isfinite (value))
            m.rangeLu = value;
        m.samplePeakDbfs = toDecibels (peaks->samplePeak());
    }
    if (peaks != nullptr)
        m.truePeakDbtp = toDecibels (peaks->truePeak());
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
    // No meters, a library failure or a non-finite result all read as minus infinity.
    if (states.empty() || ebur128_loudness_global_multiple (states.data(), states.size(), &value) != EBUR128_SUCCESS
        || ! std::isfinite (value))
        return minusInfinity;
    return value;
}

double toDecibels (double magnitude) noexcept
{
    // Example: 0.5 gives about -6.02 dB; zero or a negative magnitude gives minus infinity.
    return magnitude > 0.0 ? 20.0 * std::log10 (magnitude) : minusInfinity;
}
} // namespace orvan::render
