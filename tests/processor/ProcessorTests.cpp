// What a host sees of the processor: parameters, buses, latency under each host policy,
// and the block loop (delay, switch, mono, single precision).
#include "DSP.h"
#include "PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using processorsetup::prepare;
// Sets the host type on a PluginHostType by hand, so HostPolicy::forHost sees whichever host a
// case names, not the process the tests run in.
HostPolicy policyFor (juce::PluginHostType::HostType type)
{
    juce::PluginHostType host;
    host.type = type;
    return HostPolicy::forHost (host);
}

// Narrows each sample to float. With one channel only the left signal is written, so mono runs are
// fed the left input. The caller must keep start + frames within the signal.
juce::AudioBuffer<float> bufferFrom (const testsignals::Stereo& s, int channels, size_t start, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        buffer.setSample (0, i, (float) s.left[start + (size_t) i]);
        if (channels > 1)
            buffer.setSample (1, i, (float) s.right[start + (size_t) i]);
    }
    return buffer;
}

void setMono (OrvanAudioProcessor& processor)
{
    // A failing ASSERT here returns from this helper only. The calling test goes on with the
    // layout it had, although the failure is still reported.
    ASSERT_TRUE (processor.setBusesLayout (OrvanAudioProcessor::layoutFor (1)));
}
} // namespace

TEST (Processor, FreshInstanceAnswersTheHostsQuestions)
{
    OrvanAudioProcessor processor (HostPolicy {});
    EXPECT_EQ (processor.getName(), "Orvan");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_TRUE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // The program calls are inert: there is a single program, selecting index 3 leaves the current
    // one at 0, and renaming leaves the name empty.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");

    const auto& params = processor.getParameters();
    // Order is part of what is checked: the switch sits at index 0 and the level at index 1, with
    // nothing else exposed.
    ASSERT_EQ (params.size(), 2);
    auto* enable = dynamic_cast<juce::AudioParameterBool*> (params[0]);
    auto* level = dynamic_cast<juce::AudioParameterFloat*> (params[1]);
    ASSERT_NE (enable, nullptr);
    ASSERT_NE (level, nullptr);
    EXPECT_EQ (enable, processor.enableParameter);
    EXPECT_EQ (level, processor.levelParameter);
    // Written out here rather than read from PluginParameters.h: saved sessions and hosts'
    // automation depend on these, so a change to that header has to fail this test.
    EXPECT_EQ (enable->getParameterID(), "dbEnable");
    EXPECT_EQ (enable->getName (100), "Enable");
    EXPECT_TRUE (enable->get());
    EXPECT_EQ (level->getParameterID(), "dbMain");
    EXPECT_EQ (level->getName (100), "Level");
    // A fresh instance holds the float -0.1f exactly, not snapped to the 0.01 grid. StateTests
    // shows that a restore moves it a hair off this value.
    EXPECT_EQ (level->get(), -0.1f);
    EXPECT_EQ (level->getLabel(), "");
    EXPECT_EQ (level->getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_EQ (level->range.start, -6.0f);
    EXPECT_EQ (level->range.end, 0.0f);
    EXPECT_EQ (level->range.interval, 0.01f);
}

TEST (Processor, LevelTextFollowsTheFrameworkDefaults)
{
    OrvanAudioProcessor processor (HostPolicy {});
    juce::RangedAudioParameter* level = processor.levelParameter;
    EXPECT_EQ (level->getCurrentValueAsText(), "-0.10");
    EXPECT_EQ (level->getText (0.0f, 100), "-6.00");

    // Text beyond the range clamps (-7 gives -6, 0.5 gives 0). Text in between snaps to the 0.01
    // interval (-3.456 gives -3.46). EXPECT_FLOAT_EQ is needed because grid points counted from -6
    // in single precision are not exact decimals.
    const struct { const char* text; float expected; } cases[] = {
        { "-7", -6.0f }, { "0.5", 0.0f }, { "-3.456", -3.46f }, { "-1.234", -1.23f },
    };
    for (const auto& c : cases)
    {
        const float normalised = level->getValueForText (c.text);
        EXPECT_FLOAT_EQ (level->convertFrom0to1 (normalised), c.expected) << c.text;
    }
}

TEST (Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    OrvanAudioProcessor processor (HostPolicy {});
    using Set = juce::AudioChannelSet;
    // Only matching mono or stereo pairs pass. A 2-channel discrete set is rejected even though
    // its count matches stereo, and so is a layout with no input bus at all.
    const struct { Set in; Set out; bool hasIn; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true, true },
        { Set::stereo(), Set::stereo(), true, true },
        { Set::mono(), Set::stereo(), true, false },
        { Set::stereo(), Set::mono(), true, false },
        { Set::create5point1(), Set::create5point1(), true, false },
        { Set::createLCR(), Set::createLCR(), true, false },
        { Set::discreteChannels (2), Set::discreteChannels (2), true, false },
        { Set(), Set::stereo(), false, false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // Each case builds a layout from nothing, with one output bus and, unless hasIn is false,
        // one input bus.
        if (c.hasIn)
            layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, LookaheadIsThirtyMillisecondsTruncated)
{
    // Truncation, not rounding: 22050 × 0.03 = 661.5 gives 661, and 11025 × 0.03 = 330.75 gives
    // 330. 44100 gives exactly 1323, the figure the host table below expects.
    const struct { double rate; int samples; } cases[] = {
        { 44100, 1323 }, { 48000, 1440 }, { 88200, 2646 }, { 96000, 2880 },
        { 192000, 5760 }, { 22050, 661 }, { 11025, 330 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OrvanAudioProcessor::lookaheadFor (c.rate), c.samples) << c.rate;
}

// The latency a host should report after prepare and after release, at 44100 Hz, where the
// lookahead is 1323.
struct HostCase
{
    juce::PluginHostType::HostType type;
    int latencyAfterPrepare;
    int latencyAfterRelease;
};

class LatencyByHost : public ::testing::TestWithParam<HostCase>
{
};

TEST_P (LatencyByHost, PrepareAndRelease)
{
    const auto& c = GetParam();
    OrvanAudioProcessor processor (policyFor (c.type));
    prepare (processor, 44100.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), c.latencyAfterPrepare);
    processor.releaseResources();
    EXPECT_EQ (processor.getLatencySamples(), c.latencyAfterRelease);
    // The second prepare calls prepareToPlay directly. A prepare after a release has to bring back
    // the same reported latency.
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), c.latencyAfterPrepare);
}

using H = juce::PluginHostType;
// The first three host types report the lookahead and drop to 0 on release. The fourth keeps 1323
// after release. The remaining seven report 0 throughout.
INSTANTIATE_TEST_SUITE_P (Hosts, LatencyByHost,
                          ::testing::Values (HostCase { H::Reaper, 1323, 0 },
                                             HostCase { H::Ardour, 1323, 0 },
                                             HostCase { H::UnknownHost, 1323, 0 },
                                             HostCase { H::BitwigStudio, 1323, 1323 },
                                             HostCase { H::AbletonLive10, 0, 0 },
                                             HostCase { H::AbletonLiveGeneric, 0, 0 },
                                             HostCase { H::SteinbergCubase10_5, 0, 0 },
                                             HostCase { H::SteinbergCubaseGeneric, 0, 0 },
                                             HostCase { H::SteinbergNuendo4, 0, 0 },
                                             HostCase { H::SteinbergWavelab8, 0, 0 },
                                             HostCase { H::DaVinciResolve, 0, 0 }));

TEST (Processor, LatencyChangesAreAnnouncedToListeners)
{
    // Counts only change notifications that carry the latency flag. Other kinds of change reach
    // audioProcessorChanged too and are ignored.
    struct Counter : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
    } counter;

    OrvanAudioProcessor processor (HostPolicy {});
    processor.addListener (&counter);
    prepare (processor, 48000.0, 256);
    // A second prepare at the same rate and block size leaves the latency at 1440, so no new
    // notification comes. The count stays 1 after 0 → 1440, and release adds one for 1440 → 0.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (counter.latencyChanges, 1);
    processor.releaseResources();
    EXPECT_EQ (counter.latencyChanges, 2);
    processor.removeListener (&counter);
}

namespace
{
// Runs `frames` of a signal through the processor in blocks and returns the left and
// right output.
testsignals::Stereo run (OrvanAudioProcessor& processor, const testsignals::Stereo& input, int channels,
                         int block)
{
    testsignals::Stereo out;
    juce::MidiBuffer midi;
    // The last block is shorter when the length is not a multiple: 30000 frames in blocks of 4096
    // give seven full blocks and one of 1328.
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, input.size() - start);
        auto buffer = bufferFrom (input, channels, start, n);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back (buffer.getSample (0, i));
            // With one channel the right output repeats channel 0, so out.right equals out.left.
            out.right.push_back (buffer.getSample (channels > 1 ? 1 : 0, i));
        }
    }
    return out;
}

// Rounds every sample to float but keeps it as double. The processor's float buffers then hold
// these values exactly, and a reference engine fed the same doubles sees identical input.
testsignals::Stereo asFloat (const testsignals::Stereo& s)
{
    testsignals::Stereo f;
    for (size_t i = 0; i < s.size(); ++i)
    {
        f.left.push_back ((float) s.left[i]);
        f.right.push_back ((float) s.right[i]);
    }
    return f;
}
} // namespace

TEST (Processor, BlocksRunThroughTheEngineSampleBySample)
{
    // The processor is the engine driven frame by frame with the parameter's level,
    // widened from the host's single precision and narrowed back.
    const double rate = 48000.0;
    const auto input = asFloat (testsignals::music (rate, 20000, 9));
    OrvanAudioProcessor processor (HostPolicy {});
    prepare (processor, rate, 512);
    const auto out = run (processor, input, 2, 500);

    CDSP engine;
    // 1440 is the lookahead at 48000 Hz, so the reference engine gets the delay length the
    // processor uses.
    engine.Reset (1440);
    // The parameter stores a float, so the reference uses -0.1f widened, not the double -0.1.
    const double level = (double) -0.1f;
    for (size_t i = 0; i < input.size(); ++i)
    {
        double l = 0, r = 0;
        engine.DoProcess (input.left[i], input.right[i], &l, &r, rate, level, false);
        // The engine works in double. Its result is narrowed to float before comparing, as the
        // processor does when writing back into the host buffer.
        ASSERT_EQ (out.left[i], (float) l) << i;
        ASSERT_EQ (out.right[i], (float) r) << i;
    }
}

TEST (Processor, ResultDoesNotDependOnTheBlockSize)
{
    const auto input = asFloat (testsignals::music (44100.0, 30000, 2));
    std::vector<testsignals::Stereo> outputs;
    // Blocks of 1 up to 4096 frames, the last far above the announced 512. Each run starts from a
    // fresh processor, so only the block size differs.
    for (int block : { 1, 64, 511, 4096 })
    {
        OrvanAudioProcessor processor (HostPolicy {});
        prepare (processor, 44100.0, 512);
        outputs.push_back (run (processor, input, 2, block));
    }
    for (size_t k = 1; k < outputs.size(); ++k)
    {
        EXPECT_EQ (outputs[k].left, outputs[0].left);
        EXPECT_EQ (outputs[k].right, outputs[0].right);
    }
}

TEST (Processor, SwitchedOffDelaysTheInputByTheLookaheadAndKeepsListening)
{
    const auto input = asFloat (testsignals::music (48000.0, 6000, 4));
    OrvanAudioProcessor processor (HostPolicy {});
    // Switched off before prepare, so processing starts in the off state and no fade has to pass.
    processor.enableParameter->setValueNotifyingHost (0.0f);
    prepare (processor, 48000.0, 512);

    const auto off = run (processor, input, 2, 512);
    EXPECT_EQ (processor.getLatencySamples(), 1440);
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Off, the output is the input shifted by 1440 frames: the first 1440 frames are the
        // cleared delay's zeros.
        ASSERT_EQ (off.left[i], i < 1440 ? 0.0 : input.left[i - 1440]) << i;
        ASSERT_EQ (off.right[i], i < 1440 ? 0.0 : input.right[i - 1440]) << i;
    }

    // Switched on, what comes out once the fade is over is what was limited all along,
    // not what sat in the delay line when it was switched off.
    OrvanAudioProcessor alwaysOn (HostPolicy {});
    // A second processor, always on, gets the same first signal, so its limiter history matches
    // what the switched-off one kept computing.
    prepare (alwaysOn, 48000.0, 512);
    run (alwaysOn, input, 2, 512);
    processor.enableParameter->setValueNotifyingHost (1.0f);
    const auto more = asFloat (testsignals::music (48000.0, 3000, 5));
    const auto on = run (processor, more, 2, 500);
    const auto expected = run (alwaysOn, more, 2, 500);
    const size_t fade = (size_t) OrvanAudioProcessor::crossfadeFor (48000.0);
    // Right after switching on the crossfade is still under way, so the first output frame differs
    // from the always-on output.
    EXPECT_NE (on.left[0], expected.left[0]);
    // From the end of the fade on, every frame matches the always-on run bit for bit.
    for (size_t i = fade; i < more.size(); ++i)
    {
        ASSERT_EQ (on.left[i], expected.left[i]) << i;
        ASSERT_EQ (on.right[i], expected.right[i]) << i;
    }
}

TEST (Processor, MonoLayoutFeedsTheOneChannelAsBoth)
{
    const double rate = 48000.0;
    const auto input = asFloat (testsignals::music (rate, 10000, 6));
    OrvanAudioProcessor processor (HostPolicy {});
    // The layout is set before prepare, so prepare sees one channel.
    setMono (processor);
    prepare (processor, rate, 256);
    const auto out = run (processor, input, 1, 256);

    CDSP engine;
    engine.Reset (1440);
    for (size_t i = 0; i < input.size(); ++i)
    {
        double l = 0, r = 0;
        // The one input channel is passed as both left and right. The last argument is true here
        // and false in the stereo reference above.
        engine.DoProcess (input.left[i], input.left[i], &l, &r, rate, (double) -0.1f, true);
        ASSERT_EQ (out.left[i], (float) l) << i;
    }
}

TEST (Processor, WithoutARingAudioPassesUntouched)
{
    // Before any prepare, and at rates whose 30 ms hold fewer than three samples.
    const auto input = asFloat (testsignals::noise (0.9, 300, 1));
    {
        OrvanAudioProcessor processor (HostPolicy {});
        // No prepare has run, yet processBlock leaves the audio as it came in.
        const auto out = run (processor, input, 2, 128);
        EXPECT_EQ (out.left, input.left);
    }
    {
        OrvanAudioProcessor processor (HostPolicy {});
        // At 90 Hz, 30 ms is 2.7 samples, truncated to 2. That is fewer than three, so the
        // reported latency is 0 and audio passes untouched.
        prepare (processor, 90.0, 128);
        EXPECT_EQ (processor.getLatencySamples(), 0);
        const auto out = run (processor, input, 2, 128);
        EXPECT_EQ (out.left, input.left);
        EXPECT_EQ (out.right, input.right);
    }
}

TEST (Processor, BitwigKeepsTheDelayLineAcrossRepeatedPrepares)
{
    for (bool bitwig : { true, false })
    {
        OrvanAudioProcessor processor (policyFor (bitwig ? H::BitwigStudio : H::Reaper));
        prepare (processor, 48000.0, 512);
        // 1440 frames of 0.5, one full lookahead at 48000 Hz, so the delay line is full of 0.5
        // when the second prepare comes.
        testsignals::Stereo ones { std::vector<double> (1440, 0.5), std::vector<double> (1440, 0.5) };
        run (processor, ones, 2, 512);
        prepare (processor, 48000.0, 512);
        const auto out = run (processor, ones, 2, 512);
        // The policy of the first host type keeps the line, so the first frame after the repeated
        // prepare is the stored 0.5. The other policy clears it and starts with 0.
        EXPECT_EQ (out.left[0], bitwig ? 0.5f : 0.0f) << bitwig;

        // A new rate resets in every host.
        prepare (processor, 44100.0, 512);
        EXPECT_EQ (run (processor, ones, 2, 512).left[0], 0.0f);
    }
}

TEST (Processor, ZeroSampleBlockChangesNothing)
{
    // Empty blocks in every path, even right after the switch moves, leave the output of
    // the blocks around them exactly as without them.
    const auto input = asFloat (testsignals::music (48000.0, 8000, 12));
    std::vector<testsignals::Stereo> outputs;
    for (const bool withEmptyBlocks : { false, true })
    {
        OrvanAudioProcessor processor (HostPolicy {});
        prepare (processor, 48000.0, 512);
        testsignals::Stereo out;
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input.size(); start += 1000)
        {
            // Parts 1, 4 and 7 of the eight 1000-frame parts run switched off, so the switch moves
            // right before several parts.
            processor.enableParameter->setValueNotifyingHost ((start / 1000) % 3 == 1 ? 0.0f : 1.0f);
            if (withEmptyBlocks)
            {
                // Zero-frame buffers in both precisions, through both processBlock and
                // processBlockBypassed, after each switch change.
                juce::AudioBuffer<float> empty (2, 0);
                juce::AudioBuffer<double> emptyDouble (2, 0);
                processor.processBlock (empty, midi);
                processor.processBlock (emptyDouble, midi);
                processor.processBlockBypassed (empty, midi);
                processor.processBlockBypassed (emptyDouble, midi);
                // Empty blocks leave the reported latency at the 48000 Hz lookahead.
                EXPECT_EQ (processor.getLatencySamples(), 1440);
            }
            testsignals::Stereo part { { input.left.begin() + (long) start, input.left.begin() + (long) start + 1000 },
                                       { input.right.begin() + (long) start, input.right.begin() + (long) start + 1000 } };
            const auto done = run (processor, part, 2, 1000);
            out.left.insert (out.left.end(), done.left.begin(), done.left.end());
            out.right.insert (out.right.end(), done.right.begin(), done.right.end());
        }
        outputs.push_back (out);
    }
    EXPECT_EQ (outputs[1].left, outputs[0].left);
    EXPECT_EQ (outputs[1].right, outputs[0].right);
    // Guards against the two runs matching only because both put out silence.
    EXPECT_NE (outputs[0].left, std::vector<double> (outputs[0].size(), 0.0));
}
