#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

// The steps a host takes before it sends audio: the layout it asks for, then the rate and
// the largest block it announces.
namespace processorsetup
{
inline void setLayout (OrvanAudioProcessor& processor, int channels)
{
    ASSERT_TRUE (processor.setBusesLayout (OrvanAudioProcessor::layoutFor (channels)));
}

inline void prepare (OrvanAudioProcessor& processor, double rate, int announced)
{
    processor.setRateAndBufferSizeDetails (rate, announced);
    processor.prepareToPlay (rate, announced);
}
} // namespace processorsetup
