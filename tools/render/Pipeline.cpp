/*
 * Runs each stage on its own thread, and makes stopping wake every stream's waits. join gathers
 * the threads and reports the first exception or failure reason.
 */
#include "Pipeline.h"

namespace orvan::render
{
Pipeline::~Pipeline()
{
    // Stopping first makes stages blocked in acquire or next return, so their threads can be
    // joined.
    stop();
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
}

void Pipeline::run (std::function<void()> stage)
{
    threads.emplace_back ([this, stage = std::move (stage)]
                          {
                              try
                              {
                                  stage();
                              }
                              catch (...)
                              {
                                  {
                                      const std::lock_guard<std::mutex> lock (mutex);
                                      // Only the first exception is kept; each one still stops the
                                      // pipeline.
                                      if (thrown == nullptr)
                                          thrown = std::current_exception();
                                  }
                                  stop();
                              }
                          });
}

void Pipeline::fail (const std::string& reason)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A reason is ignored once an exception or an earlier reason is recorded, since join
        // rethrows the exception first.
        if (failure.empty() && thrown == nullptr)
            failure = reason;
    }
    stop();
}

bool Pipeline::failed() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return stopped;
}

void Pipeline::stop()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopped = true;
    }
    for (auto& stream : streams)
    {
        stream->freed.notify_all();
        stream->published.notify_all();
    }
}

std::string Pipeline::join()
{
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
    threads.clear();
    if (thrown != nullptr)
        std::rethrow_exception (thrown);
    return failure;
}
} // namespace orvan::render
