#pragma once

// What the engine's tests share. They are built without the framework (and once more
// against the portable engine), so nothing here may reach beyond the engine's own headers.
#include "PluginParameters.h"

#include <cstdint>
#include <cstring>

namespace enginetesting
{
// The ring length the processor gives the engine at `rate`, truncated as
// OrvanAudioProcessor::lookaheadFor truncates it.
inline int lookahead (double rate)
{
    return (int) (rate * orvan::parameters::lookaheadMs / 1000.0);
}

// A double's bits: bit-for-bit comparisons must tell -0 from +0 and one NaN from another.
inline uint64_t bitsOf (double v)
{
    uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}
} // namespace enginetesting
