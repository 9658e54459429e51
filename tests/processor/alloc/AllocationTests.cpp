// The audio thread must never allocate once it runs: an allocation can take a lock inside
// the allocator and stall the host's callback. This binary replaces the global allocation
// functions with counting ones (tests/CountingAllocator.cpp, which is why it is a program of
// its own) and counts what the calling thread allocates while `processBlock` runs.
#include "CountingAllocator.h"
#include "PluginProcessor.h"
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>

namespace
{
template <typename Sample>
long allocationsWhileProcessing (OrvanAudioProcessor& processor, juce::AudioBuffer<Sample>& buffer,
                                 bool bypassed = false)
{
    juce::MidiBuffer midi;
    countingAllocator::startCounting();
    if (bypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
    return countingAllocator::stopCounting();
}

template <typename Sample>
void fill (juce::AudioBuffer<Sample>& buffer, testsignals::Random& random)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, (Sample) (2.0 * random.next()));
}
} // namespace

TEST (Allocation, CounterSeesAllocations)
{
    static int* volatile sink = nullptr;
    countingAllocator::startCounting();
    sink = new int (3);
    const long counted = countingAllocator::stopCounting();
    delete sink;
    EXPECT_EQ (counted, 1);
}

TEST (Allocation, NoneInsideProcessBlockAfterTheFirstBlock)
{
    struct Case { int channels; bool doublePrecision; };
    for (const auto c : { Case { 2, false }, Case { 1, false }, Case { 2, true }, Case { 1, true } })
    {
        SCOPED_TRACE (std::to_string (c.channels) + (c.doublePrecision ? " channels, double" : " channels, float"));
        OrvanAudioProcessor processor (HostPolicy {});
        ASSERT_NO_FATAL_FAILURE (processorsetup::setLayout (processor, c.channels));
        processorsetup::prepare (processor, 96000.0, 512);

        testsignals::Random random (9);
        juce::AudioBuffer<float> floats (c.channels, 512);
        juce::AudioBuffer<double> doubles (c.channels, 512);

        const auto processOne = [&] (bool bypassed)
        {
            if (c.doublePrecision)
            {
                fill (doubles, random);
                return allocationsWhileProcessing (processor, doubles, bypassed);
            }
            fill (floats, random);
            return allocationsWhileProcessing (processor, floats, bypassed);
        };
        processOne (false); // the first block may set things up

        // Steady state: full and short blocks, the level moving, the switch flipping and
        // the host bypassing now and then, so that every crossfade runs too.
        long total = 0;
        const int sizes[] = { 512, 1, 0, 333, 512, 64 };
        for (int b = 0; b < 200; ++b)
        {
            floats.setSize (c.channels, sizes[b % 6], false, false, true);
            doubles.setSize (c.channels, sizes[b % 6], false, false, true);
            processor.levelParameter->setValueNotifyingHost ((float) (random.next() * 0.5 + 0.5));
            processor.enableParameter->setValueNotifyingHost (b % 5 == 4 ? 0.0f : 1.0f);
            total += processOne (b % 7 == 3);
        }
        EXPECT_EQ (total, 0);
    }
}

TEST (Allocation, ABlockLargerThanAnnouncedAllocatesOnceOnly)
{
    // A host that sends more than it announced gets one allocation for the wider scratch
    // buffer; from then on that size runs allocation-free too.
    OrvanAudioProcessor processor (HostPolicy {});
    processorsetup::prepare (processor, 48000.0, 256);
    testsignals::Random random (4);
    juce::AudioBuffer<float> small (2, 256), large (2, 2048);
    fill (small, random);
    allocationsWhileProcessing (processor, small);
    fill (large, random);
    allocationsWhileProcessing (processor, large);

    long total = 0;
    for (int b = 0; b < 50; ++b)
    {
        fill (b % 2 ? small : large, random);
        total += allocationsWhileProcessing (processor, b % 2 ? small : large);
    }
    EXPECT_EQ (total, 0);
}
