#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

// The steps a host takes before it sends audio: the layout it asks for, then the rate and
// the largest block it announces.
namespace processorsetup
{
inline void setLayout (OrvanAudioProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    ASSERT_TRUE (processor.setBusesLayout (layout));
}

inline void prepare (OrvanAudioProcessor& processor, double rate, int announced)
{
    processor.setRateAndBufferSizeDetails (rate, announced);
    processor.prepareToPlay (rate, announced);
}
} // namespace processorsetup
