#include "LoudnessTarget.h"

#include "Options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace orvan::render
{
namespace
{
struct Point
{
    double gainDb, miss;   // miss: output loudness minus target, in LU
};

// The renders so far on either side of the target, and the gain to try next: between the
// two sides once both are known, else a step towards the target from the one side seen.
class Bracket
{
public:
    // Takes a render that missed by `miss` LU at `gainDb`; returns the gain to try next.
    double next (double gainDb, double miss)
    {
        const Point point { gainDb, miss };
        const int side = miss < 0.0 ? -1 : 1;
        keep (point, side);
        const double gain = below && above ? between() : towardsTarget (point, side);
        previous = point;
        lastSide = side;
        return gain;
    }

private:
    // The Illinois rule: an end kept while the other moves twice counts half, so a curved
    // response cannot stall the search at one end.
    void keep (const Point& point, int side)
    {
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
    }

    // Where the straight line between the ends meets the target; their midpoint when the line
    // gives nothing inside them.
    double between() const
    {
        const double gain = below->gainDb + (above->gainDb - below->gainDb) * (-below->miss) / (above->miss - below->miss);
        if (! std::isfinite (gain) || gain <= below->gainDb || gain >= above->gainDb)
            return (below->gainDb + above->gainDb) / 2.0;
        return gain;
    }

    // One side only. The output moves at most one LU per dB of gain, less where the limiter
    // works: estimate the slope from the last two renders on this side and step a fifth past
    // the target, so that the next render closes the bracket.
    double towardsTarget (const Point& point, int side) const
    {
        double slope = 1.0;
        if (previous && lastSide == side && point.gainDb != previous->gainDb)
            slope = std::clamp ((point.miss - previous->miss) / (point.gainDb - previous->gainDb), 0.05, 1.0);
        const double step = std::clamp (std::fabs (point.miss) / slope * 1.2, 0.2, 2.0 * maximumGainDb);
        return std::clamp (point.gainDb - side * step, -maximumGainDb, maximumGainDb);
    }

    std::optional<Point> below, above, previous;
    int lastSide = 0;   // the side of the latest render: -1 below the target, +1 above
};

// Whether the gain is at the end of its range and the output still misses the target on the
// side only more of that gain could mend; if so, the search fails and `result` says why.
bool atEndOfRange (double gain, double miss, double loudness, const std::string& target, GainSearch& result)
{
    if (miss < 0.0 && gain >= maximumGainDb)
    {
        result.miss = GainMiss::needsMoreGain;
        result.error = "reaching " + target + " needs more than +24 dB of gain (at +24 dB the output reads "
                       + formatLufs (loudness) + ")";
        return true;
    }
    if (miss > 0.0 && gain <= -maximumGainDb)
    {
        result.miss = GainMiss::needsLessGain;
        result.error = "reaching " + target + " needs less than -24 dB of gain (at -24 dB the output reads "
                       + formatLufs (loudness) + ")";
        return true;
    }
    return false;
}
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
    char targetText[32];
    std::snprintf (targetText, sizeof (targetText), "%.1f LUFS", targetLufs);
    const std::string target (targetText);

    double gain = std::clamp (startGainDb, -maximumGainDb, maximumGainDb);
    Bracket bracket;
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
        if (atEndOfRange (gain, miss, *loudness, target, result))
            return result;
        gain = bracket.next (gain, miss);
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
