#pragma once

// The helpers that tests of more than one area share. Helpers of one area live in its folder
// (engine/EngineTesting.h, render/RenderTesting.h, ui/LoopbackHttpServer.h and ModalDriver.h).
// The test material itself is in TestSignals.h, which this header brings in; that one stays
// free of the framework so that the engine's tests and the benchmarks can use it alone.
#include "PluginProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

// What a host does to the processor: before it sends audio, the layout it asks for, then the
// rate and the largest block it announces; while it plays, the level it sets.
namespace processorsetup
{
inline void setLayout (juce::AudioProcessor& processor, int channels)
{
    ASSERT_TRUE (processor.setBusesLayout (OrvanAudioProcessor::layoutFor (channels)));
}

inline void prepare (juce::AudioProcessor& processor, double rate, int announced)
{
    processor.setRateAndBufferSizeDetails (rate, announced);
    processor.prepareToPlay (rate, announced);
}

// The level in dB, set as a host sets a parameter: normalised, and with the host told.
inline void setLevel (OrvanAudioProcessor& processor, float db)
{
    processor.levelParameter->setValueNotifyingHost (processor.levelParameter->convertTo0to1 (db));
}
} // namespace processorsetup
