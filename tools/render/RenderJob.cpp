#include "RenderJob.h"

#include "LoudnessTarget.h"

#include <cmath>

namespace orvan::render
{
std::optional<Report> renderFile (const Options& options, const Path& inputPath, const Path& output,
                                  const std::optional<juce::File>& plot, std::istream& in, std::ostream& out,
                                  std::string& error, const Progress& progress)
{
    const auto input = Input::open (inputPath, in, error);
    if (input == nullptr)
        return std::nullopt;

    // Where the result goes, and in which format, before any work is done.
    if (! output.isStream && ! checkWritablePath (output.file, inputPath, error))
        return std::nullopt;
    if (plot)
    {
        if (! checkWritablePath (*plot, inputPath, error))
            return std::nullopt;
        if (! output.isStream && sameFile (*plot, output.file))
        {
            error = shown (*plot) + ": is also the OUTPUT file; give the picture its own name";
            return std::nullopt;
        }
    }
    OutputFormat format;
    if (! chooseOutputFormat (output, *input, options.floatOutput, format, error))
        return std::nullopt;

    RenderSettings settings;
    settings.levelDb = options.levelDb;
    settings.enabled = options.enabled;
    settings.keepLatency = options.keepLatency;
    settings.blockSize = options.blockSize;
    settings.gainDb = options.gainDb;
    settings.plot = plot.has_value();

    PendingOutput audioFile;
    std::optional<Rendered> rendered;
    const double started = juce::Time::getMillisecondCounterHiRes();

    if (options.loudnessLufs)
    {
        const auto inputFigures = measure (*input, error);
        if (! inputFigures)
            return std::nullopt;
        if (std::isnan (inputFigures->integratedLufs))
        {
            error = inputPath.name() + ": loudness cannot be measured at this sample rate";
            return std::nullopt;
        }

        // Each pass writes its own partial file; the search stops at the pass it accepts,
        // so the file left pending is always that pass's.
        settings.measureInput = false;
        bool passFailed = false;
        const auto renderAt = [&] (double gainDb, std::string& passError) -> std::optional<double>
        {
            settings.gainDb = gainDb;
            rendered = renderOnce (*input, format, settings, output, audioFile, passError, progress);
            passFailed = ! rendered;
            if (! rendered)
                return std::nullopt;
            return rendered->report.output.integratedLufs;
        };
        int renders = 0;
        std::string searchError;
        const auto gain = findGainForLoudness (inputFigures->integratedLufs, *options.loudnessLufs, renderAt, renders, searchError);
        if (! gain)
        {
            error = passFailed ? searchError : inputPath.name() + ": " + searchError;
            return std::nullopt;
        }
        rendered->report.input = *inputFigures;
        rendered->report.targetLufs = options.loudnessLufs;
        rendered->report.renders = renders;
    }
    else
    {
        rendered = renderOnce (*input, format, settings, output, audioFile, error, progress);
        if (! rendered)
            return std::nullopt;
    }

    auto& report = rendered->report;
    report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    report.realtimeFactor = report.seconds > 0.0 ? (double) report.frames / report.sampleRate / report.seconds : 0.0;

    PendingOutput plotFile;
    if (plot)
    {
        Path plotPath;
        plotPath.file = *plot;
        plotPath.isInput = false;
        if (! plotFile.create (plotPath, error))
            return std::nullopt;
        const auto name = [] (const Path& p) { return p.isStream ? juce::String (p.name()) : p.file.getFileName(); };
        const auto title = name (inputPath) + juce::String::fromUTF8 ("  \xe2\x86\x92  ") + name (output);
        if (! writePlot (*rendered->plot, report, title, plotFile.stream(), error))
        {
            error = shown (*plot) + ": " + error;
            return std::nullopt;
        }
        if (! plotFile.finish (error))
            return std::nullopt;
    }

    if (! audioFile.commit (out, error))
        return std::nullopt;
    if (plot && ! plotFile.commit (out, error))
        return std::nullopt;
    return report;
}
} // namespace orvan::render
