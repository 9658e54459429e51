#pragma once

#include <functional>
#include <optional>
#include <string>

// Choosing the gain before the limiter that brings the output to a loudness. The output's
// integrated loudness rises with the gain (by the gain itself where nothing is limited, by
// less and less as the limiter works harder), so a bracketing search finds it in a few
// renders.
namespace orvan::render
{
struct LoudnessSearch
{
    static constexpr int maximumRenders = 10;
    static constexpr double toleranceLu = 0.1;   // the output lands strictly closer than this
};

// Renders at a gain in dB and returns the output's integrated loudness (minus infinity when
// the output is too quiet to measure), or nothing after setting `error`.
using RenderAtGain = std::function<std::optional<double> (double gainDb, std::string& error)>;

// Why a search found no gain.
enum class GainMiss
{
    none,
    needsMoreGain,    // +24 dB does not reach the target
    needsLessGain,    // -24 dB still lands above it
    outOfRenders,
    renderFailed
};

struct GainSearch
{
    std::optional<double> gainDb;   // the gain of the last render, which met the target
    int renders = 0;
    GainMiss miss = GainMiss::none;
    double lastLufs = 0.0;          // what the last render read
    std::string error;
};

// Searches from `startGainDb` in at most `maximumRenders` renders.
GainSearch searchGainForLoudness (double startGainDb, double targetLufs, const RenderAtGain& renderAt, int maximumRenders);

// The gain that would be right without limiting, the search's first guess.
double unlimitedGainFor (double inputLufs, double targetLufs);

// Returns the gain of the last render, whose output lies within the tolerance of the
// target; or nothing, with the reason, when the target needs a gain beyond +-24 dB, the
// search runs out of renders, or a render fails. `renders` counts the passes made.
std::optional<double> findGainForLoudness (double inputLufs, double targetLufs, const RenderAtGain& renderAt,
                                           int& renders, std::string& error);

// "-14.00 LUFS", or "silence".
std::string formatLufs (double value);
} // namespace orvan::render
