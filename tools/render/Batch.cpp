#include "Batch.h"

#include "RenderJob.h"

#include <atomic>
#include <sstream>
#include <system_error>
#include <thread>

namespace orvan::render
{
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
    std::atomic<size_t> next { 0 };

    const auto work = [&]
    {
        // Neither standard stream takes part in a batch.
        std::istringstream noInput;
        std::ostringstream noOutput;
        for (size_t i = next++; i < count; i = next++)
        {
            auto& result = results[i];
            const auto& input = options.inputs[i];
            Path output;
            output.file = batchOutputFor (options, input);
            output.isInput = false;
            result.inputName = input.name();
            result.outputName = output.name();
            try
            {
                result.report = renderFile (options, input, output, std::nullopt, noInput, noOutput, result.error);
            }
            catch (const std::bad_alloc&)
            {
                result.error = input.name() + ": out of memory";
            }
            catch (const std::exception& e)
            {
                result.error = input.name() + ": " + e.what();
            }
        }
    };

    const int jobs = (int) std::min<size_t> ((size_t) jobsFor (options), count);
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j)
    {
        // Fewer workers when the system gives no more threads: the files still all get done.
        try
        {
            workers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    work();
    for (auto& w : workers)
        w.join();
    return results;
}
} // namespace orvan::render
