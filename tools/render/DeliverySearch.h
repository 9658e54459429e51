#pragma once

#include "Options.h"
#include "RenderLoop.h"

#include <functional>
#include <optional>
#include <string>

// Meeting a delivery spec: the gain before the limiter that brings the output to an
// integrated loudness, the level (the limiter's ceiling) that keeps its true peak at or
// below a limit, or both together. The same search serves one file and an album, whose
// "render" is every file rendered at the same settings.
//
// The true peak falls with the level, so the level is found on the parameter's own grid
// (-6.00 to 0.00 dB in 0.01 dB steps): a few steps guided by how far the last render
// missed, then halving, until a level that meets the limit lies next to one that does not
// (or is 0.00 dB). With a loudness too, every level tried gets its own gain, searched from
// the gain of the level tried before.
namespace orvan::render
{
struct DeliverySearch
{
    static constexpr int guidedSteps = 3;
    // Search passes at most; the render that is kept comes on top.
    static constexpr int truePeakPasses = 14;   // 1 + 3 guided + 10 halvings of 601 levels
    static constexpr int jointPasses = 39;
};

struct PassFigures
{
    double integratedLufs = 0.0;
    double truePeakDbtp = 0.0;
};

// Renders at a gain and level (absent: the parameter's default), measuring what `metering`
// says, and returns the figures; or nothing after setting `error`.
using RenderPass = std::function<std::optional<PassFigures> (double gainDb, std::optional<double> levelDb, Metering metering,
                                                             std::string& error)>;

struct DeliveryGoal
{
    std::optional<double> loudnessLufs;
    std::optional<double> truePeakDbtp;
    double gainDb = 0.0;                 // kept when no loudness is asked
    std::optional<double> levelDb;       // kept when no true peak is asked
    double inputLufs = 0.0;              // the loudness search's first guess
};

struct DeliveryChoice
{
    double gainDb = 0.0;
    std::optional<double> levelDb;
    int renders = 0;                     // search passes made
};

struct DeliveryOutcome
{
    std::optional<DeliveryChoice> choice;
    std::string error;                   // why not: the goal cannot be met, or a render failed
    bool renderFailed = false;           // the error is a render's own, not the search's
    int renders = 0;
};

DeliveryOutcome findDeliverySettings (const DeliveryGoal& goal, const RenderPass& pass);

// The passes a goal may take at most, and the total with the render that is kept.
int maximumPassesFor (const DeliveryGoal& goal);

// The level parameter's value at a step of its grid, 0 (-6.00 dB) to levelSteps (0.00 dB).
double levelAtStep (int step);
constexpr int levelSteps = orvan::parameters::levelSteps;
} // namespace orvan::render
