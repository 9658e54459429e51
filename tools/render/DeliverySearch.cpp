#include "DeliverySearch.h"

#include "LoudnessTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace orvan::render
{
namespace
{
std::string number (const char* format, double value)
{
    char text[48];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

std::string dbtp (double value) { return number ("%+.2f dBTP", value); }
std::string db (double value) { return number ("%+.2f dB", value); }

// What one level gave: its render meets the limit, lies over it, or (with a loudness) the
// loudness is out of reach at this level, which only a higher level can help.
struct LevelTrial
{
    enum class Verdict
    {
        meets,
        over,
        tooQuiet
    };
    Verdict verdict = Verdict::meets;
    double gainDb = 0.0;
    PassFigures figures;
    std::string why;
};

class LevelSearch
{
public:
    LevelSearch (const DeliveryGoal& g, const RenderPass& p) : goal (g), pass (p), limit (*g.truePeakDbtp) {}

    DeliveryOutcome run()
    {
        int next = std::clamp ((int) std::floor ((limit - lowestLevelDb) * levelStepsPerDb + 1.0e-9), 0, levelSteps);
        int guided = 0;
        bool sawTooQuiet = false;                   // the response is not the simple one any more
        std::optional<std::pair<int, double>> previous;   // the last step tried and its true peak

        while (overStep - floorStep > 1)
        {
            const auto trial = evaluate (next);
            if (! trial)
                return outcome;
            keep (next, *trial);

            int candidate = floorStep + (overStep - floorStep) / 2;
            sawTooQuiet = sawTooQuiet || trial->verdict == LevelTrial::Verdict::tooQuiet;
            if (! sawTooQuiet && guided < DeliverySearch::guidedSteps)
            {
                ++guided;
                candidate = guidedStep (next, trial->figures.truePeakDbtp, previous);
            }
            previous = std::make_pair (next, trial->figures.truePeakDbtp);
            next = std::clamp (candidate, floorStep + 1, overStep - 1);
        }

        outcome.renders = renders;
        return conclude();
    }

private:
    // Narrows the bracket with a level just tried.
    void keep (int step, const LevelTrial& trial)
    {
        if (trial.verdict == LevelTrial::Verdict::over)
        {
            overStep = step;
            overTrial = trial;
        }
        else
        {
            floorStep = step;
            floorTrial = trial;
        }
    }

    // The step the last true peak points to. The true peak moves about dB for dB with the
    // level; with the gain following a loudness, by what the last two levels showed.
    int guidedStep (int step, double truePeakDbtp, const std::optional<std::pair<int, double>>& previous) const
    {
        double slope = 1.0;
        if (previous && previous->first != step && std::isfinite (previous->second) && std::isfinite (truePeakDbtp))
            slope = std::clamp ((truePeakDbtp - previous->second) / (levelAtStep (step) - levelAtStep (previous->first)),
                                0.25, 2.0);
        const double steps = (limit - truePeakDbtp) / slope * levelStepsPerDb;
        // Silence meets any limit: straight to the top.
        return step + (int) std::clamp (std::floor (steps + 1.0e-9), -2.0 * levelSteps, 2.0 * levelSteps);
    }

    // The highest level that meets the goal, once the bracket is closed; or why there is none.
    DeliveryOutcome conclude()
    {
        if (floorStep < 0)
        {
            outcome.error = "even the lowest level, " + number ("%.2f dB", lowestLevelDb) + ", leaves the output's true peak at "
                            + dbtp (overTrial->figures.truePeakDbtp) + ", above the limit of " + dbtp (limit)
                            + loudnessNote (*overTrial);
            return outcome;
        }
        if (floorTrial->verdict == LevelTrial::Verdict::tooQuiet)
        {
            if (overStep > levelSteps)
                outcome.error = "even at level " + number ("%.2f dB", highestLevelDb) + ", " + floorTrial->why;
            else
                outcome.error = number ("%.1f LUFS", *goal.loudnessLufs) + " and " + dbtp (limit)
                                + " cannot hold together: at level " + db (levelAtStep (overStep))
                                + " the loudness is met but the true peak reads " + dbtp (overTrial->figures.truePeakDbtp)
                                + "; at " + db (levelAtStep (floorStep)) + " " + floorTrial->why;
            return outcome;
        }
        outcome.choice = DeliveryChoice { floorTrial->gainDb, levelAtStep (floorStep), renders };
        return outcome;
    }

    std::string loudnessNote (const LevelTrial& trial) const
    {
        if (! goal.loudnessLufs)
            return "";
        return " (with a gain of " + db (trial.gainDb) + " for " + formatLufs (trial.figures.integratedLufs) + ")";
    }

    // Renders at one step of the level (with a loudness, as often as finding its gain takes)
    // and judges the last render against the limit; or nothing, once the search has failed.
    std::optional<LevelTrial> evaluate (int step)
    {
        const double level = levelAtStep (step);
        PassFigures last;
        LevelTrial trial;
        if (goal.loudnessLufs)
        {
            const auto searched = searchGainAt (step, level, last);
            if (! searched || searched->verdict == LevelTrial::Verdict::tooQuiet)
                return searched;
            trial = *searched;
        }
        else
        {
            std::string error;
            if (! renderAt (goal.gainDb, level, last, error))
                return failed (error, true);
            trial.gainDb = goal.gainDb;
        }

        if (std::isnan (last.truePeakDbtp))
            return failed ("the true peak cannot be measured at this sample rate", false);
        trial.figures = last;
        trial.verdict = last.truePeakDbtp <= limit ? LevelTrial::Verdict::meets : LevelTrial::Verdict::over;
        return trial;
    }

    // One render; `last` holds its figures.
    bool renderAt (double gainDb, double level, PassFigures& last, std::string& error)
    {
        ++renders;
        const auto figures = pass (gainDb, level, Metering::loudnessAndTruePeak, error);
        if (! figures)
            return false;
        last = *figures;
        return true;
    }

    // The gain that brings the output to the loudness at this level, within what is left of
    // the renders; a trial that is too quiet when even the most gain does not reach it.
    std::optional<LevelTrial> searchGainAt (int step, double level, PassFigures& last)
    {
        const int budget = maximumPassesFor (goal);
        if (renders >= budget)
            return outOfRenders();
        std::string error;
        const auto search = searchGainForLoudness (
            startingGain (step), *goal.loudnessLufs,
            [&] (double gainDb, std::string& e) -> std::optional<double>
            {
                if (! renderAt (gainDb, level, last, error))
                {
                    e = error;
                    return std::nullopt;
                }
                return last.integratedLufs;
            },
            std::min (LoudnessSearch::maximumRenders, budget - renders));

        LevelTrial trial;
        switch (search.miss)
        {
            case GainMiss::none:
                gains[step] = trial.gainDb = *search.gainDb;
                return trial;
            case GainMiss::needsMoreGain:
                trial.verdict = LevelTrial::Verdict::tooQuiet;
                gains[step] = trial.gainDb = maximumGainDb;
                trial.figures = last;
                trial.why = search.error;
                return trial;
            case GainMiss::outOfRenders:
                if (renders >= budget)
                    return outOfRenders();
                break;
            case GainMiss::renderFailed:
                return failed (search.error, true);
            case GainMiss::needsLessGain:
                break;
        }
        return failed (search.error, false);
    }

    // The gain found at the nearest level tried is the best first guess at this one.
    double startingGain (int step) const
    {
        double start = unlimitedGainFor (goal.inputLufs, *goal.loudnessLufs);
        int nearest = levelSteps + 1;
        for (const auto& [tried, gain] : gains)
            if (std::abs (tried - step) < nearest)
            {
                nearest = std::abs (tried - step);
                start = gain;
            }
        return start;
    }

    std::optional<LevelTrial> failed (const std::string& why, bool byRender)
    {
        outcome.error = why;
        outcome.renderFailed = byRender;
        outcome.renders = renders;
        return std::nullopt;
    }

    std::optional<LevelTrial> outOfRenders()
    {
        return failed ("no level and gain found within " + std::to_string (maximumPassesFor (goal)) + " renders that meet "
                           + number ("%.1f LUFS", *goal.loudnessLufs) + " and " + dbtp (limit) + " together",
                       false);
    }

    const DeliveryGoal& goal;
    const RenderPass& pass;
    const double limit;
    int renders = 0;
    std::map<int, double> gains;      // the gain each level tried needed for the loudness
    int floorStep = -1;               // the highest step known not to lie above the answer
    int overStep = levelSteps + 1;    // the lowest step known to be over the limit
    std::optional<LevelTrial> floorTrial, overTrial;   // what those steps gave
    DeliveryOutcome outcome;
};
} // namespace

double levelAtStep (int step)
{
    // Whole hundredths, so that -1.37 is the double nearest -1.37.
    return (double) (step - levelSteps) / levelStepsPerDb + highestLevelDb;
}

int maximumPassesFor (const DeliveryGoal& goal)
{
    if (goal.truePeakDbtp)
        return goal.loudnessLufs ? DeliverySearch::jointPasses : DeliverySearch::truePeakPasses;
    return goal.loudnessLufs ? LoudnessSearch::maximumRenders : 0;
}

DeliveryOutcome findDeliverySettings (const DeliveryGoal& goal, const RenderPass& pass)
{
    if (goal.truePeakDbtp)
        return LevelSearch (goal, pass).run();

    DeliveryOutcome outcome;
    if (! goal.loudnessLufs)
    {
        outcome.choice = DeliveryChoice { goal.gainDb, goal.levelDb, 0 };
        return outcome;
    }
    std::string passError;
    const auto search = searchGainForLoudness (
        unlimitedGainFor (goal.inputLufs, *goal.loudnessLufs), *goal.loudnessLufs,
        [&] (double gainDb, std::string& error) -> std::optional<double>
        {
            const auto figures = pass (gainDb, goal.levelDb, Metering::loudness, error);
            if (! figures)
                return std::nullopt;
            return figures->integratedLufs;
        },
        LoudnessSearch::maximumRenders);
    outcome.renders = search.renders;
    if (search.gainDb)
        outcome.choice = DeliveryChoice { *search.gainDb, goal.levelDb, search.renders };
    else
    {
        outcome.error = search.error;
        outcome.renderFailed = search.miss == GainMiss::renderFailed;
    }
    return outcome;
}
} // namespace orvan::render
