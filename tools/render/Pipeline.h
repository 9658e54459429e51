#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Work on a stream of blocks spread over threads, in bounded memory: each stream owns a fixed
// number of buffers; a producer fills a free one and publishes it to every consumer of the
// stream, each of which sees the buffers in order and hands each back when done with it.
// A producer that gets ahead waits for a buffer to come back; a consumer that gets ahead
// waits for the next one. Any stage can stop the whole pipeline (a failure, an exception):
// every wait then returns at once and every stage ends.
namespace orvan::render
{
class Pipeline
{
public:
    Pipeline() = default;
    Pipeline (const Pipeline&) = delete;
    Pipeline& operator= (const Pipeline&) = delete;

    // Stops and waits for every stage, so that nothing they use goes away under them; then
    // the streams go.
    ~Pipeline();

    template <typename Buffer>
    class Stream;

    // A new stream of `numBuffers` buffers, each made by `make`, for `numConsumers` consumers.
    // Every stream is made before the first stage runs.
    template <typename Buffer>
    Stream<Buffer>& stream (int numBuffers, int numConsumers, const std::function<Buffer()>& make)
    {
        streams.push_back (std::make_unique<Stream<Buffer>> (*this, numBuffers, numConsumers, make));
        return static_cast<Stream<Buffer>&> (*streams.back());
    }

    // Runs `stage` on a thread of its own. An exception it throws stops the pipeline and is
    // thrown again by join().
    void run (std::function<void()> stage);

    // Stops the pipeline for the reason given; the first reason is the one kept.
    void fail (const std::string& reason);
    bool failed() const;

    // Waits for every stage to end. Throws what a stage threw; returns the failure, or empty.
    std::string join();

    // What the pipeline needs to know of every stream: how to wake its waiting stages.
    class Waits
    {
    public:
        virtual ~Waits() = default;
        std::condition_variable freed;       // a buffer came back: the producer may go on
        std::condition_variable published;   // a buffer or the end came: the consumers may go on
    };

    // One stream of buffers.
    template <typename Buffer>
    class Stream : public Waits
    {
    public:
        Stream (Pipeline& owner, int numBuffers, int numConsumers, const std::function<Buffer()>& make)
            : pipeline (owner), consumers ((size_t) numConsumers)
        {
            for (int i = 0; i < numBuffers; ++i)
            {
                slots.push_back (std::make_unique<Slot> (make()));
                free.push_back (slots.back().get());
            }
            // Each slot is at most once in each queue: no queue ever grows past this.
            free.reserve (slots.size());
            for (auto& consumer : consumers)
                consumer.reserve (slots.size());
        }

        // A free buffer to fill; null once the pipeline has stopped.
        Buffer* acquire()
        {
            std::unique_lock<std::mutex> lock (pipeline.mutex);
            freed.wait (lock, [this] { return pipeline.stopped || ! free.empty(); });
            if (pipeline.stopped)
                return nullptr;
            auto* slot = free.back();
            free.pop_back();
            return &slot->buffer;
        }

        // Hands a filled buffer to every consumer.
        void publish (Buffer* buffer)
        {
            auto* slot = slotOf (buffer);
            {
                const std::lock_guard<std::mutex> lock (pipeline.mutex);
                slot->users = (int) consumers.size();
                for (auto& consumer : consumers)
                    consumer.push_back (slot);
                if (consumers.empty())
                    free.push_back (slot);
            }
            published.notify_all();
        }

        // No more buffers will be published.
        void finish()
        {
            {
                const std::lock_guard<std::mutex> lock (pipeline.mutex);
                finished = true;
            }
            published.notify_all();
        }

        // The consumer's next buffer, in publishing order; null at the end of the stream or
        // once the pipeline has stopped. A consumer holds one buffer at a time.
        Buffer* next (int consumer)
        {
            auto& queue = consumers[(size_t) consumer];
            std::unique_lock<std::mutex> lock (pipeline.mutex);
            published.wait (lock, [&] { return pipeline.stopped || finished || ! queue.empty(); });
            if (pipeline.stopped || queue.empty())
                return nullptr;
            return &queue.front()->buffer;
        }

        // The consumer is done with the buffer `next` gave it.
        void release (int consumer)
        {
            bool back = false;
            {
                const std::lock_guard<std::mutex> lock (pipeline.mutex);
                auto& queue = consumers[(size_t) consumer];
                auto* slot = queue.front();
                queue.erase (queue.begin());
                back = --slot->users == 0;
                if (back)
                    free.push_back (slot);
            }
            if (back)
                freed.notify_one();
        }

        // Runs `use` on every buffer of the stream as one consumer, on a thread of its own.
        template <typename Use>
        void consume (int consumer, Use use)
        {
            pipeline.run ([this, consumer, use]() mutable
                          {
                              while (auto* buffer = next (consumer))
                              {
                                  use (*buffer);
                                  release (consumer);
                              }
                          });
        }

    private:
        struct Slot
        {
            explicit Slot (Buffer b) : buffer (std::move (b)) {}
            Buffer buffer;
            int users = 0;   // consumers yet to release it
        };

        Slot* slotOf (Buffer* buffer) const
        {
            for (auto& slot : slots)
                if (&slot->buffer == buffer)
                    return slot.get();
            return nullptr;
        }
        Pipeline& pipeline;
        std::vector<std::unique_ptr<Slot>> slots;
        std::vector<Slot*> free;
        std::vector<std::vector<Slot*>> consumers;   // per consumer: published, not yet released, oldest first
        bool finished = false;
    };

private:
    void stop();

    mutable std::mutex mutex;          // guards every stream's queues and the fields below
    bool stopped = false;
    std::string failure;
    std::exception_ptr thrown;
    std::vector<std::unique_ptr<Waits>> streams;
    std::vector<std::thread> threads;
};
} // namespace orvan::render
