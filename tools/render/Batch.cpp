#include "Batch.h"

#include "RenderJob.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

namespace orvan::render
{
namespace
{
// Calls `work` for every index from 0 to count - 1, on up to `jobs` threads at once.
void inParallel (size_t count, int jobs, const std::function<void (size_t)>& work)
{
    std::atomic<size_t> next { 0 };
    const auto worker = [&]
    {
        for (size_t i = next++; i < count; i = next++)
            work (i);
    };
    const int threads = (int) std::min<size_t> ((size_t) jobs, count);
    std::vector<std::thread> workers;
    for (int j = 1; j < threads; ++j)
    {
        // Fewer workers when the system gives no more threads: the files still all get done.
        try
        {
            workers.emplace_back (worker);
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    worker();
    for (auto& w : workers)
        w.join();
}

// Runs one file's step; whatever it throws becomes that file's error.
template <typename Step>
void guarded (const Path& input, std::string& error, Step&& step)
{
    try
    {
        step();
    }
    catch (const std::bad_alloc&)
    {
        error = input.name() + ": out of memory";
    }
    catch (const std::exception& e)
    {
        error = input.name() + ": " + e.what();
    }
}

Path outputFor (const Options& options, const Path& input)
{
    Path output;
    output.file = batchOutputFor (options, input);
    output.isInput = false;
    return output;
}

// A meter that has heard the whole input, or none when it cannot be read.
std::unique_ptr<LoudnessMeter> measureInput (const Input& input)
{
    auto meter = std::make_unique<LoudnessMeter> (input.numChannels(), input.sampleRate());
    constexpr int chunk = 1 << 16;
    juce::AudioBuffer<float> buffer (input.numChannels(), chunk);
    for (juce::int64 position = 0; position < input.frames(); position += chunk)
    {
        const int n = (int) std::min<juce::int64> (chunk, input.frames() - position);
        if (! input.reader().read (buffer.getArrayOfWritePointers(), input.numChannels(), position, n))
            return nullptr;
        for (int f = 0; f < n; ++f)
        {
            for (int ch = 0; ch < input.numChannels(); ++ch)
                meter->add (ch, buffer.getReadPointer (ch)[f]);
            meter->endFrame();
        }
    }
    return meter;
}

// The inputs' integrated loudness measured as one programme; NaN when one cannot be read.
double inputLoudnessTogether (const std::vector<std::unique_ptr<FileJob>>& files, int jobs)
{
    std::vector<std::unique_ptr<LoudnessMeter>> meters (files.size());
    inParallel (files.size(), jobs, [&] (size_t i)
    {
        std::string ignored;   // a file that cannot be measured leaves its meter empty
        guarded (files[i]->inputPath(), ignored, [&] { meters[i] = measureInput (files[i]->input()); });
    });
    std::vector<LoudnessMeter*> all;
    for (auto& meter : meters)
    {
        if (meter == nullptr)
            return std::nan ("");
        all.push_back (meter.get());
    }
    return LoudnessMeter::integratedLufsTogether (all);
}

// Why a loudness goal cannot start from the inputs' loudness measured together, or empty.
std::string unmeasurable (const DeliveryGoal& goal, double inputLufs)
{
    if (goal.loudnessLufs && std::isnan (inputLufs))
        return "album: the inputs' loudness cannot be measured (a read error, or a rate the meter does not take)";
    if (goal.loudnessLufs && ! std::isfinite (inputLufs))
        return "album: too short or too quiet to measure its loudness (it needs 0.4 s above -70 LUFS)";
    return {};
}

// The first file with an error, if any.
std::optional<size_t> firstFailure (const std::vector<std::string>& errors)
{
    for (size_t i = 0; i < errors.size(); ++i)
        if (! errors[i].empty())
            return i;
    return std::nullopt;
}

// One album from start to finish: every file opened, the shared settings searched for pass
// by pass (each pass renders every file), the pass that is kept, and only then the files
// written. Any step that fails ends the album with no file written.
class AlbumRender
{
public:
    AlbumRender (const Options& o, AlbumSummary& summary)
        : options (o), count (o.inputs.size()), jobs (jobsFor (o)), album (summary), results (count), files (count),
          rendered (count)
    {
        album = AlbumSummary();
        album.files = (int) count;
        album.targetLufs = options.loudnessLufs;
        album.truePeakLimitDbtp = options.truePeakDbtp;
        album.targetName = options.targetName;
    }

    std::vector<BatchResult> run()
    {
        const auto openErrors = openFiles();
        if (const auto culprit = firstFailure (openErrors))
            return failFile (*culprit, openErrors[*culprit]);

        const double started = juce::Time::getMillisecondCounterHiRes();
        auto goal = goalFor (options);
        album.input.integratedLufs = inputLoudnessTogether (files, jobs);
        if (const auto why = unmeasurable (goal, album.input.integratedLufs); ! why.empty())
            return fail (why, std::nullopt);
        goal.inputLufs = album.input.integratedLufs;

        const auto outcome = findDeliverySettings (goal, [this] (double gainDb, std::optional<double> levelDb,
                                                                 Metering metering, std::string& error)
                                                   { return renderAll (gainDb, levelDb, metering, false, error); });
        if (! outcome.choice)
            return searchFailed (outcome);

        // The pass that is kept measures everything, the inputs too.
        std::string error;
        const auto& choice = *outcome.choice;
        const auto kept = renderAll (choice.gainDb, choice.levelDb, Metering::full, true, error);
        if (! kept)
            return failFile (*failedFile, error);

        const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        summarise (choice, *kept, seconds);
        writeFiles();
        return results;
    }

private:
    // Opens every file side by side; returns each file's error, empty where it opened.
    std::vector<std::string> openFiles()
    {
        std::vector<std::string> errors (count);
        inParallel (count, jobs, [&] (size_t i)
        {
            const auto& input = options.inputs[i];
            const auto output = outputFor (options, input);
            results[i].inputName = input.name();
            results[i].outputName = output.name();
            std::istringstream noInput;
            guarded (input, errors[i], [&] { files[i] = FileJob::open (options, input, output, std::nullopt, noInput, errors[i]); });
            if (files[i] == nullptr && errors[i].empty())
                errors[i] = input.name() + ": cannot be opened";
        });
        return errors;
    }

    // One pass: every file at the same settings; the album reads as one programme, its true
    // peak as its loudest file's. A file that fails is remembered as `failedFile`.
    std::optional<PassFigures> renderAll (double gainDb, std::optional<double> levelDb, Metering metering,
                                          bool measureInput, std::string& error)
    {
        std::vector<std::string> passErrors (count);
        inParallel (count, jobs, [&] (size_t i)
        {
            rendered[i].reset();
            guarded (options.inputs[i], passErrors[i],
                     [&] { rendered[i] = files[i]->render (gainDb, levelDb, metering, measureInput, passErrors[i]); });
            if (! rendered[i] && passErrors[i].empty())
                passErrors[i] = options.inputs[i].name() + ": render failed";
        });
        if ((failedFile = firstFailure (passErrors)))
        {
            error = passErrors[*failedFile];
            return std::nullopt;
        }
        return figuresOfPass();
    }

    PassFigures figuresOfPass() const
    {
        std::vector<LoudnessMeter*> meters;
        PassFigures figures { 0.0, minusInfinity };
        for (const auto& r : rendered)
        {
            meters.push_back (r->outputMeter.get());
            figures.truePeakDbtp = std::max (figures.truePeakDbtp, r->report.output.truePeakDbtp);
            if (std::isnan (r->report.output.truePeakDbtp))
                figures.truePeakDbtp = r->report.output.truePeakDbtp;
        }
        figures.integratedLufs = LoudnessMeter::integratedLufsTogether (meters);
        return figures;
    }

    // A render's own failure names its file; the search's says the album cannot meet the goal.
    std::vector<BatchResult> searchFailed (const DeliveryOutcome& outcome)
    {
        if (outcome.renderFailed && failedFile)
            return failFile (*failedFile, outcome.error);
        return fail ("album: " + outcome.error, std::nullopt);
    }

    // Each file's report and the album's line, from the pass that is kept.
    void summarise (const DeliveryChoice& choice, const PassFigures& kept, double seconds)
    {
        album.output.integratedLufs = kept.integratedLufs;
        album.output.truePeakDbtp = kept.truePeakDbtp;
        album.input.truePeakDbtp = minusInfinity;
        album.gainDb = choice.gainDb;
        album.renders = choice.renders + 1;
        for (size_t i = 0; i < count; ++i)
        {
            auto& report = rendered[i]->report;
            files[i]->describe (report, album.renders);
            report.targetLufs.reset();   // the album's, not this file's
            report.seconds = seconds;
            report.realtimeFactor = seconds > 0.0 ? (double) report.frames / report.sampleRate / seconds : 0.0;
            album.levelDb = report.levelDb;
            album.input.truePeakDbtp = std::max (album.input.truePeakDbtp, report.input.truePeakDbtp);
            album.maxGainReductionDb = std::max (album.maxGainReductionDb, report.maxGainReductionDb);
        }
    }

    // Only now is anything written.
    void writeFiles()
    {
        std::ostringstream noOutput;
        for (size_t i = 0; i < count; ++i)
        {
            if (! files[i]->pending().commit (noOutput, results[i].error))
                continue;
            results[i].report = rendered[i]->report;
        }
    }

    std::vector<BatchResult> failFile (size_t culprit, const std::string& why)
    {
        results[culprit].error = why;
        return fail (why, culprit);
    }

    // The first file that failed fails the album; the others are reported as not written.
    std::vector<BatchResult> fail (const std::string& why, std::optional<size_t> culprit)
    {
        album.error = why;
        for (size_t i = 0; i < count; ++i)
        {
            results[i].report.reset();
            if (! culprit || i != *culprit)
                results[i].error = "not written: the album failed";
        }
        return results;
    }

    const Options& options;
    const size_t count;
    const int jobs;
    AlbumSummary& album;
    std::vector<BatchResult> results;
    std::vector<std::unique_ptr<FileJob>> files;
    std::vector<std::optional<Rendered>> rendered;   // each file's latest pass
    std::optional<size_t> failedFile;                 // the file that failed the latest pass
};
} // namespace

int jobsFor (const Options& options)
{
    if (options.jobs > 0)
        return options.jobs;
    return juce::jlimit (1, maximumJobs, (int) std::thread::hardware_concurrency());
}

std::vector<BatchResult> renderBatch (const Options& options)
{
    const size_t count = options.inputs.size();
    std::vector<BatchResult> results (count);
    inParallel (count, jobsFor (options), [&] (size_t i)
    {
        // Neither standard stream takes part in a batch.
        std::istringstream noInput;
        std::ostringstream noOutput;
        auto& result = results[i];
        const auto& input = options.inputs[i];
        const auto output = outputFor (options, input);
        result.inputName = input.name();
        result.outputName = output.name();
        guarded (input, result.error,
                 [&] { result.report = renderFile (options, input, output, std::nullopt, noInput, noOutput, result.error); });
    });
    return results;
}

std::vector<BatchResult> renderAlbum (const Options& options, AlbumSummary& album)
{
    return AlbumRender (options, album).run();
}
} // namespace orvan::render
