#pragma once

#include <cstdint>

// The port indices of both LV2 plug-ins (stereo and mono) as orvan.ttl numbers them. The
// control ports come first, so that they have the same index in both and one UI serves both;
// the switch and the level in the processor's own parameter order.
namespace orvan::lv2
{
enum Port : uint32_t
{
    enablePort = 0,  // input, toggled: the limiter's own switch, as the processor's enable parameter
    levelPort = 1,   // input, dB: the ceiling, as the processor's level parameter
    enabledPort = 2, // input, toggled, lv2:enabled: the host's bypass (0 bypasses)
    latencyPort = 3, // output, integer: the latency the processor reports, in frames
    firstAudioPort = 4 // audio inputs, then audio outputs, one per channel
};

constexpr const char* pluginUri = ORVAN_LV2_URI;
constexpr const char* monoPluginUri = ORVAN_LV2_URI "#mono";
constexpr const char* uiUri = ORVAN_LV2_URI "#ui";
} // namespace orvan::lv2
