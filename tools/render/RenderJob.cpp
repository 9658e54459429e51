/*
 * Renders one file from start to finish. FileJob::open opens the input and checks the output name,
 * the picture name and the output format before any audio is processed. renderFile measures the
 * input first when a loudness goal is set, then runs the delivery search, each of whose passes
 * calls FileJob::render. It then renders once more with full metering, fills the report, and only
 * then writes the picture and commits the audio. Each render writes into the job's one pending
 * audio file, so nothing reaches its final place until writeFiles runs, and every failure returns
 * empty with a one-line error.
 */
#include "RenderJob.h"

#include "LoudnessTarget.h"

#include <cmath>

namespace orvan::render
{
std::unique_ptr<FileJob> FileJob::open (const Options& options, const Path& inputPath, const Path& output,
                                        const std::optional<juce::File>& plot, std::istream& in, std::string& error)
{
    // Built with new because the constructor is private to the class.
    std::unique_ptr<FileJob> job (new FileJob (options));
    job->inputName = inputPath;
    job->destination = output;
    // Only remembered here; render turns plotting on just for the fully metered render.
    job->drawsPlot = plot.has_value();
    job->source = Input::open (inputPath, in, error);
    if (job->source == nullptr)
        return nullptr;

    // Where the result goes, and in which format, before any work is done.
    if (! output.isStream && ! checkWritablePath (output.file, inputPath, error))
        return nullptr;
    if (plot)
    {
        if (! checkWritablePath (*plot, inputPath, error))
            return nullptr;
        // A streamed output has no file to collide with, so only a real output file is compared
        // with the picture.
        if (! output.isStream && sameFile (*plot, output.file))
        {
            error = shown (*plot) + ": is also the OUTPUT file; give the picture its own name";
            return nullptr;
        }
    }
    // Fills job->chosen, which every later render and describe read.
    if (! chooseOutputFormat (output, *job->source, options.floatOutput, job->chosen, error))
        return nullptr;
    return job;
}

std::optional<Rendered> FileJob::render (double gainDb, std::optional<double> levelDb, Metering metering, bool measureInput,
                                         std::string& error, const Progress& progress)
{
    RenderSettings settings;
    settings.levelDb = levelDb;
    settings.enabled = options.enabled;
    settings.keepLatency = options.keepLatency;
    settings.blockSize = options.blockSize;
    settings.gainDb = gainDb;
    settings.measureInput = measureInput;
    // Only the render that is kept is drawn.
    settings.plot = drawsPlot && metering == Metering::full;
    settings.metering = metering;
    return renderOnce (*source, chosen, settings, destination, audioFile, error, progress);
}

std::vector<std::string> FileJob::notices() const
{
    std::vector<std::string> lines;
    // Each non-empty line is prefixed with the input's name unless it already names the input or
    // the output; a warning that mentions neither becomes "in.wav: ...".
    for (const auto& line : { source->warning(), chosen.note })
        if (! line.empty())
            lines.push_back (line.find (inputName.name()) == std::string::npos && line.find (destination.name()) == std::string::npos
                                 ? inputName.name() + ": " + line
                                 : line);
    return lines;
}

void FileJob::describe (Report& report, int renders) const
{
    report.targetName = options.targetName;
    report.targetLufs = options.loudnessLufs;
    report.truePeakLimitDbtp = options.truePeakDbtp;
    report.levelChosen = options.truePeakDbtp.has_value();
    report.renders = renders;
    // Switched off, the driven samples reach the file as they are; an integer format keeps
    // only what lies within full scale.
    const double drivenPeak = std::pow (10.0, report.input.samplePeakDbfs / 20.0) * gainFactor (report.gainDb);
    // This needs report.input to be filled already, which renderFile does before it calls
    // describe.
    report.clipped = ! report.enabled && ! chosen.encoding.isFloat && drivenPeak > 1.0;
    report.notices = notices();
}

DeliveryGoal goalFor (const Options& options)
{
    DeliveryGoal goal;
    goal.loudnessLufs = options.loudnessLufs;
    goal.truePeakDbtp = options.truePeakDbtp;
    goal.gainDb = options.gainDb;
    goal.levelDb = options.levelDb;
    return goal;
}

namespace
{
bool writePlotFile (const Rendered& rendered, const juce::File& plot, const Path& inputPath, const Path& output, std::string& error,
                    PendingOutput& plotFile)
{
    Path plotPath;
    plotPath.file = plot;
    plotPath.isInput = false;
    if (! plotFile.create (plotPath, error))
        return false;
    const auto name = [] (const Path& p) { return p.isStream ? juce::String (p.name()) : p.file.getFileName(); };
    const auto title = name (inputPath) + juce::String::fromUTF8 ("  \xe2\x86\x92  ") + name (output);
    if (! writePlot (*rendered.plot, rendered.report, title, plotFile.stream(), error))
    {
        error = shown (plot) + ": " + error;
        return false;
    }
    // The picture is only finished here; writeFiles commits it after the audio.
    return plotFile.finish (error);
}

// The input's figures before a loudness search, whose first guess its loudness is; or
// nothing, with the reason, when that loudness cannot be measured.
std::optional<Measurement> measureForLoudness (const Input& input, const Path& inputPath, std::string& error)
{
    auto figures = measure (input, error);
    if (! figures)
        return std::nullopt;
    // NaN is tested first because std::isfinite is also false for NaN, and the two cases carry
    // different reasons.
    if (std::isnan (figures->integratedLufs))
    {
        error = inputPath.name() + ": loudness cannot be measured at this sample rate";
        return std::nullopt;
    }
    if (! std::isfinite (figures->integratedLufs))
    {
        error = inputPath.name() + ": too short or too quiet to measure its loudness (it needs 0.4 s above -70 LUFS)";
        return std::nullopt;
    }
    return figures;
}

// The gain and level that meet the goal. The search's passes measure only what decides;
// each writes its own partial file.
std::optional<DeliveryChoice> searchSettings (FileJob& job, const DeliveryGoal& goal, const Path& inputPath,
                                              std::string& error, const Progress& progress)
{
    const auto outcome = findDeliverySettings (
        goal,
        [&] (double gainDb, std::optional<double> levelDb, Metering metering, std::string& passError) -> std::optional<PassFigures>
        {
            // Search passes never meter the input; its loudness is already in the goal when one is
            // set.
            const auto rendered = job.render (gainDb, levelDb, metering, false, passError, progress);
            if (! rendered)
                return std::nullopt;
            return PassFigures { rendered->report.output.integratedLufs, rendered->report.output.truePeakDbtp };
        });
    if (! outcome.choice)
        error = outcome.renderFailed ? outcome.error : inputPath.name() + ": " + outcome.error;
    return outcome.choice;
}

// Draws the picture, if asked for, and moves the finished files into place: the audio first.
bool writeFiles (FileJob& job, const Rendered& rendered, const std::optional<juce::File>& plot, const Path& inputPath,
                 const Path& output, std::ostream& out, std::string& error)
{
    PendingOutput plotFile;
    if (plot && ! writePlotFile (rendered, *plot, inputPath, output, error, plotFile))
        return false;
    // The audio is committed before the picture, so if the audio fails the picture is never moved
    // into place.
    if (! job.pending().commit (out, error))
        return false;
    return ! plot || plotFile.commit (out, error);
}
} // namespace

std::optional<Report> renderFile (const Options& options, const Path& inputPath, const Path& output,
                                  const std::optional<juce::File>& plot, std::istream& in, std::ostream& out,
                                  std::string& error, const Progress& progress)
{
    const auto job = FileJob::open (options, inputPath, output, plot, in, error);
    if (job == nullptr)
        return std::nullopt;

    // The clock starts before measuring and searching, so the report's time covers the whole file
    // and replaces the single-render time that renderOnce sets.
    const double started = juce::Time::getMillisecondCounterHiRes();
    auto goal = goalFor (options);
    std::optional<Measurement> inputFigures;
    if (goal.loudnessLufs)
    {
        // Measured before the search because the input's loudness is the search's first guess.
        inputFigures = measureForLoudness (job->input(), inputPath, error);
        if (! inputFigures)
            return std::nullopt;
        goal.inputLufs = inputFigures->integratedLufs;
    }

    const auto choice = searchSettings (*job, goal, inputPath, error, progress);
    if (! choice)
        return std::nullopt;

    // The render that is kept measures everything.
    auto rendered = job->render (choice->gainDb, choice->levelDb, Metering::full, ! inputFigures, error, progress);
    if (! rendered)
        return std::nullopt;

    auto& report = rendered->report;
    // The input is metered inside the kept render only when it was not measured up front; either
    // way, its figures are set here before describe uses its sample peak.
    if (inputFigures)
        report.input = *inputFigures;
    // The +1 counts the kept render on top of the search's passes.
    job->describe (report, choice->renders + 1);
    report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // Seconds of audio per second of work: 2,880,000 frames at 48,000 Hz (60 s) done in 4 s gives
    // 15.
    report.realtimeFactor = report.seconds > 0.0 ? (double) report.frames / report.sampleRate / report.seconds : 0.0;

    if (! writeFiles (*job, *rendered, plot, inputPath, output, out, error))
        return std::nullopt;
    return report;
}
} // namespace orvan::render
