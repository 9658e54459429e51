#include "LoudnessTarget.h"

#include "Options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvan::render
{
namespace
{
struct Point
{
    double gainDb, miss;   // miss: output loudness minus target, in LU
};
} // namespace

std::string formatLufs (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f LUFS", value);
    return std::isfinite (value) ? text : "silence";
}

double unlimitedGainFor (double inputLufs, double targetLufs)
{
    return std::clamp (targetLufs - inputLufs, -maximumGainDb, maximumGainDb);
}

GainSearch searchGainForLoudness (double startGainDb, double targetLufs, const RenderAtGain& renderAt, int maximumRenders)
{
    GainSearch result;
    char target[32];
    std::snprintf (target, sizeof (target), "%.1f LUFS", targetLufs);

    double gain = std::clamp (startGainDb, -maximumGainDb, maximumGainDb);
    std::optional<Point> below, above, previous;
    int lastSide = 0;

    while (result.renders < maximumRenders)
    {
        ++result.renders;
        const auto loudness = renderAt (gain, result.error);
        if (! loudness)
        {
            result.miss = GainMiss::renderFailed;
            return result;
        }
        result.lastLufs = *loudness;
        const double miss = std::isfinite (*loudness) ? *loudness - targetLufs : -1.0e3;
        if (std::fabs (miss) < LoudnessSearch::toleranceLu)
        {
            result.gainDb = gain;
            return result;
        }

        if (miss < 0.0 && gain >= maximumGainDb)
        {
            result.miss = GainMiss::needsMoreGain;
            result.error = "reaching " + std::string (target) + " needs more than +24 dB of gain (at +24 dB the output reads "
                           + formatLufs (*loudness) + ")";
            return result;
        }
        if (miss > 0.0 && gain <= -maximumGainDb)
        {
            result.miss = GainMiss::needsLessGain;
            result.error = "reaching " + std::string (target) + " needs less than -24 dB of gain (at -24 dB the output reads "
                           + formatLufs (*loudness) + ")";
            return result;
        }

        // The Illinois rule: an end kept while the other moves twice counts half, so a
        // curved response cannot stall the search at one end.
        const Point point { gain, miss };
        const int side = miss < 0.0 ? -1 : 1;
        if (side < 0)
        {
            if (lastSide < 0 && above)
                above->miss /= 2.0;
            below = point;
        }
        else
        {
            if (lastSide > 0 && below)
                below->miss /= 2.0;
            above = point;
        }

        if (below && above)
        {
            gain = below->gainDb + (above->gainDb - below->gainDb) * (-below->miss) / (above->miss - below->miss);
            if (! std::isfinite (gain) || gain <= below->gainDb || gain >= above->gainDb)
                gain = (below->gainDb + above->gainDb) / 2.0;
        }
        else
        {
            // One side only. The output moves at most one LU per dB of gain, less where the
            // limiter works: estimate the slope from the last two renders on this side and
            // step a fifth past the target, so that the next render closes the bracket.
            double slope = 1.0;
            if (previous && lastSide == side && point.gainDb != previous->gainDb)
                slope = std::clamp ((point.miss - previous->miss) / (point.gainDb - previous->gainDb), 0.05, 1.0);
            const double step = std::clamp (std::fabs (miss) / slope * 1.2, 0.2, 2.0 * maximumGainDb);
            gain = std::clamp (gain - side * step, -maximumGainDb, maximumGainDb);
        }
        previous = point;
        lastSide = side;
    }

    result.miss = GainMiss::outOfRenders;
    result.error = "no gain found within " + std::to_string (maximumRenders) + " renders that brings the output within 0.1 LU of "
                   + target;
    return result;
}

std::optional<double> findGainForLoudness (double inputLufs, double targetLufs, const RenderAtGain& renderAt,
                                           int& renders, std::string& error)
{
    renders = 0;
    if (! std::isfinite (inputLufs))
    {
        error = "too short or too quiet to measure its loudness (it needs 0.4 s above -70 LUFS)";
        return std::nullopt;
    }
    auto search = searchGainForLoudness (unlimitedGainFor (inputLufs, targetLufs), targetLufs, renderAt,
                                         LoudnessSearch::maximumRenders);
    renders = search.renders;
    if (! search.gainDb)
        error = search.error;
    return search.gainDb;
}
} // namespace orvan::render
