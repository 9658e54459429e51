// Switching off and the host's bypass keep the audio in time: the latency the host
// compensates never changes, and the output is always either what an instance that was
// never switched off gives, or the input delayed by the lookahead, with a short linear
// crossfade wherever it moves from one to the other.
#include "DSP.h"
#include "PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace
{
using processorsetup::prepare;
using processorsetup::setLayout;
// From `position` on, the switch and the host's bypass are as given.
struct Change
{
    double seconds;
    bool enabled;
    bool bypassed;
};

struct Schedule
{
    const char* name;
    std::vector<Change> changes;  // the first one holds from before prepare
    std::vector<int> blockSizes;  // cycled; every change also cuts a block, as hosts with
                                  // sample-accurate automation do
};

std::vector<Schedule> schedules()
{
    std::vector<Schedule> list {
        { "never_switched", { { 0.0, true, false } }, { 512 } },
        { "off_throughout", { { 0.0, false, false } }, { 512, 17 } },
        { "switched_off_once", { { 0.0, true, false }, { 0.125, false, false } }, { 6000, 512 } },
        { "off_then_on", { { 0.0, true, false }, { 0.05, false, false }, { 0.2, true, false } }, { 480, 1, 333 } },
        { "on_from_off_at_start", { { 0.0, false, false }, { 0.0, true, false } }, { 256 } },
        // Mid-block: the changes fall inside the host's blocks of 1024.
        { "mid_block_automation", { { 0.0, true, false }, { 0.0731, false, false }, { 0.1003, true, false },
                                    { 0.1517, false, false }, { 0.2249, true, false } }, { 1024 } },
        { "host_bypass_on_and_off", { { 0.0, true, false }, { 0.08, true, true }, { 0.21, true, false } }, { 512, 64 } },
        // Both together: the switch goes off while bypassed, bypass ends, the switch comes back.
        { "switch_and_bypass_together", { { 0.0, true, false }, { 0.04, true, true }, { 0.09, false, true },
                                          { 0.14, false, false }, { 0.19, true, false }, { 0.2, true, true },
                                          { 0.26, true, false } }, { 300, 0, 41 } },
    };

    // Every block: blocks shorter than the fade (which then turns back half way) and longer.
    Schedule everyBlock { "switched_every_block", {}, { 512, 0, 1, 77, 600, 3 } };
    double position = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        everyBlock.changes.push_back ({ position, b % 2 == 0, false });
        position += everyBlock.blockSizes[(size_t) b % everyBlock.blockSizes.size()] / 48000.0;
    }
    list.push_back (everyBlock);
    return list;
}

struct Case
{
    double rate;
    int channels;
    bool doublePrecision;
    Schedule schedule;
};

std::string nameOf (const Case& c)
{
    return std::string (c.schedule.name) + "_" + std::to_string ((int) c.rate) + (c.channels == 1 ? "_mono_" : "_stereo_")
           + (c.doublePrecision ? "double" : "float");
}

void PrintTo (const Case& c, std::ostream* os) { *os << nameOf (c); }

// One output channel per input channel, frame by frame.
using Channels = std::vector<std::vector<double>>;

// Runs one block in the chosen precision, through the host's bypass call when bypassed.
template <typename Sample>
void runBlock (OrvanAudioProcessor& processor, const Channels& input, size_t start, int frames, bool bypassed,
               Channels& out)
{
    const int channels = (int) input.size();
    juce::AudioBuffer<Sample> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, (Sample) input[(size_t) ch][start + (size_t) i]);
    juce::MidiBuffer midi;
    if (bypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            out[(size_t) ch].push_back ((double) buffer.getSample (ch, i));
}

struct Played
{
    Channels out;
    std::vector<bool> wantsLimited; // per frame: switched on and not bypassed
    bool latencyStayedPut = true;
};

Played play (const Case& c, const Channels& input, bool followSchedule)
{
    OrvanAudioProcessor processor (HostPolicy {});
    setLayout (processor, c.channels);

    std::vector<size_t> at;
    for (const auto& change : c.schedule.changes)
        at.push_back ((size_t) std::llround (change.seconds * c.rate));

    const auto& first = c.schedule.changes.front();
    processor.enableParameter->setValueNotifyingHost (! followSchedule || first.enabled ? 1.0f : 0.0f);
    prepare (processor, c.rate, 512);
    const int latency = processor.getLatencySamples();

    Played played;
    played.out.resize (input.size());
    const size_t frames = input[0].size();
    bool enabled = true, bypassed = false;
    size_t position = 0, next = 0;
    for (size_t b = 0; position < frames; ++b)
    {
        // Changes that fall due here take effect from this frame on.
        while (next < at.size() && at[next] <= position)
        {
            if (followSchedule)
            {
                enabled = c.schedule.changes[next].enabled;
                bypassed = c.schedule.changes[next].bypassed;
                processor.enableParameter->setValueNotifyingHost (enabled ? 1.0f : 0.0f);
            }
            ++next;
        }
        size_t end = std::min (frames, position + (size_t) c.schedule.blockSizes[b % c.schedule.blockSizes.size()]);
        if (next < at.size())
            end = std::min (end, at[next]);
        const int n = (int) (end - position);
        if (c.doublePrecision)
            runBlock<double> (processor, input, position, n, bypassed, played.out);
        else
            runBlock<float> (processor, input, position, n, bypassed, played.out);
        played.wantsLimited.insert (played.wantsLimited.end(), (size_t) n, enabled && ! bypassed);
        played.latencyStayedPut = played.latencyStayedPut && processor.getLatencySamples() == latency;
        position = end;
    }
    return played;
}

class SwitchSchedule : public ::testing::TestWithParam<Case>
{
};

TEST_P (SwitchSchedule, OutputIsTheLimiterOrTheDelayedInputOutsideShortLinearFades)
{
    const auto& c = GetParam();
    const int lookahead = OrvanAudioProcessor::lookaheadFor (c.rate);
    const int fade = OrvanAudioProcessor::crossfadeFor (c.rate);
    // A few milliseconds: long enough to take the click out, at most 10 ms.
    ASSERT_GE (fade, (int) (c.rate * 0.002));
    ASSERT_LE (fade, (int) (c.rate * 0.010));

    const auto material = testsignals::music (c.rate, (size_t) (c.rate * 0.35), 23, 2.0);
    Channels input { material.left };
    if (c.channels == 2)
        input.push_back (material.right);
    const size_t frames = material.size();

    const auto limited = play (c, input, false);
    const auto played = play (c, input, true);
    EXPECT_TRUE (played.latencyStayedPut);

    // What each kind of host block carries: the input after the host's own precision.
    const auto delayed = [&] (size_t ch, size_t i)
    {
        if (i < (size_t) lookahead)
            return 0.0;
        const double v = input[ch][i - (size_t) lookahead];
        return c.doublePrecision ? v : (double) (float) v;
    };

    int settledLimited = 0, settledDelayed = 0, fadeFrames = 0;
    size_t lastToggle = 0;
    bool toggled = false;
    bool fadeFromFull = false; // the current fade began with one signal fully in place
    for (size_t i = 0; i < frames; ++i)
    {
        if (i > 0 && played.wantsLimited[i] != played.wantsLimited[i - 1])
        {
            fadeFromFull = ! toggled || i - lastToggle >= (size_t) fade;
            lastToggle = i;
            toggled = true;
        }
        const bool wantsLimited = played.wantsLimited[i];
        const bool inFade = toggled && i - lastToggle < (size_t) fade;

        for (size_t ch = 0; ch < input.size(); ++ch)
        {
            const double out = played.out[ch][i];
            const double wet = limited.out[ch][i];
            const double dry = delayed (ch, i);
            if (! inFade)
            {
                const double expected = wantsLimited ? wet : dry;
                ASSERT_EQ (std::memcmp (&out, &expected, sizeof (double)), 0)
                    << "frame " << i << " channel " << ch << (wantsLimited ? ": limited " : ": delayed ") << expected
                    << ", got " << out;
                (wantsLimited ? settledLimited : settledDelayed) += ch == 0 ? 1 : 0;
                continue;
            }

            fadeFrames += ch == 0 ? 1 : 0;
            ASSERT_TRUE (std::isfinite (out)) << "frame " << i;
            if (fadeFromFull)
            {
                // One step of 1/fade per frame, starting with the first frame of the change.
                const double step = (double) (i - lastToggle + 1) / (double) fade;
                const double g = wantsLimited ? step : 1.0 - step;
                ASSERT_NEAR (out, g * wet + (1.0 - g) * dry, 1.0e-6) << "frame " << i << " channel " << ch;
            }
            else
            {
                ASSERT_LE (std::abs (out), std::max (std::abs (wet), std::abs (dry)) + 1.0e-6) << "frame " << i;
            }
        }
    }

    // The schedule's states were really heard (the limiter changed the material).
    bool anyOn = false, anyOff = false;
    for (const bool on : played.wantsLimited)
        (on ? anyOn : anyOff) = true;
    if (anyOn)
    {
        EXPECT_GT (settledLimited, 0);
    }
    if (anyOff)
    {
        EXPECT_GT (settledDelayed, lookahead);
    }
    if (anyOn && anyOff)
    {
        EXPECT_GT (fadeFrames, 0);
    }
    double largestDifference = 0.0;
    for (size_t i = (size_t) lookahead; i < frames; ++i)
        largestDifference = std::max (largestDifference, std::abs (limited.out[0][i] - delayed (0, i)));
    EXPECT_GT (largestDifference, 0.3);
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int channels : { 1, 2 })
            for (const bool doublePrecision : { false, true })
                for (const auto& schedule : schedules())
                    list.push_back ({ rate, channels, doublePrecision, schedule });
    return list;
}

INSTANTIATE_TEST_SUITE_P (RatesLayoutsPrecisions, SwitchSchedule, ::testing::ValuesIn (cases()),
                          [] (const auto& testInfo) { return nameOf (testInfo.param); });
} // namespace

TEST (Switch, LatencyIsTheLookaheadInEveryStateAndExemptHostsHearTheSameDelay)
{
    // Reported to a compensating host or not, switched off, bypassed or on: the audio is
    // 30 ms late in every state, so nothing moves when either is toggled.
    for (const bool exempt : { false, true })
    {
        SCOPED_TRACE (exempt ? "latency-exempt host" : "compensating host");
        HostPolicy policy;
        policy.latencyExempt = exempt;
        OrvanAudioProcessor processor (policy);
        prepare (processor, 48000.0, 512);
        const int reported = exempt ? 0 : 1440;

        // An impulse in each state comes out exactly 1440 frames later, and intact.
        for (int state = 0; state < 3; ++state)
        {
            processor.enableParameter->setValueNotifyingHost (state == 1 ? 0.0f : 1.0f);
            juce::MidiBuffer midi;
            std::vector<float> out;
            for (int b = 0; b < 8; ++b)
            {
                juce::AudioBuffer<float> block (2, 512);
                block.clear();
                if (b == 2)
                    block.setSample (0, 100, 0.25f), block.setSample (1, 100, -0.125f);
                if (state == 2)
                    processor.processBlockBypassed (block, midi);
                else
                    processor.processBlock (block, midi);
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
                EXPECT_EQ (processor.getLatencySamples(), reported);
            }
            // Past the fade of the state change, only the impulse is left, 1440 frames late.
            for (size_t i = 512; i < out.size(); ++i)
                ASSERT_EQ (out[i], i == 2 * 512 + 100 + 1440 ? 0.25f : 0.0f) << "state " << state << " frame " << i;
        }
    }
}

namespace
{
// Whether this build runs under a sanitizer, whose shadow memory needs more address space
// than any limit a test could set.
constexpr bool underSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
    __has_feature (address_sanitizer) || __has_feature (thread_sanitizer);
#else
    false;
#endif

size_t addressSpaceInUse()
{
    std::ifstream statm ("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * (size_t) sysconf (_SC_PAGESIZE);
}

// The checks of a prepare that cannot allocate, run in a child process whose address space
// is capped just above what it uses, so that the engine's rings cannot be had. Returns
// which check failed (0: none).
int prepareWithoutMemory (double rate)
{
    OrvanAudioProcessor processor (HostPolicy {});
    prepare (processor, 48000.0, 512);
    if (processor.getLatencySamples() != 1440)
        return 10;

    const rlimit cap { addressSpaceInUse() + (256u << 20), RLIM_INFINITY };
    if (setrlimit (RLIMIT_AS, &cap) != 0)
        return 11;

    // The engine itself: a reset that cannot allocate throws, and leaves an engine that
    // knows it has no rings.
    CDSP engine;
    engine.Reset (1440);
    try
    {
        engine.Reset (OrvanAudioProcessor::lookaheadFor (rate));
        return 22;
    }
    catch (const std::bad_alloc&)
    {
    }
    if (engine.isReady() || engine.getLength() != 0)
        return 23;

    prepare (processor, rate, 512);
    if (processor.getLatencySamples() != 0)
        return 12;

    // Audio passes untouched in every state and both precisions.
    juce::MidiBuffer midi;
    for (int state = 0; state < 3; ++state)
    {
        processor.enableParameter->setValueNotifyingHost (state == 1 ? 0.0f : 1.0f);
        juce::AudioBuffer<float> floats (2, 256);
        juce::AudioBuffer<double> doubles (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                floats.setSample (ch, i, 0.001f * (float) (i + ch));
                doubles.setSample (ch, i, 0.001 * (i + ch));
            }
        const juce::AudioBuffer<float> floatsIn (floats);
        const juce::AudioBuffer<double> doublesIn (doubles);
        if (state == 2)
        {
            processor.processBlockBypassed (floats, midi);
            processor.processBlockBypassed (doubles, midi);
        }
        else
        {
            processor.processBlock (floats, midi);
            processor.processBlock (doubles, midi);
        }
        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp (floats.getReadPointer (ch), floatsIn.getReadPointer (ch), 256 * sizeof (float)) != 0
                || std::memcmp (doubles.getReadPointer (ch), doublesIn.getReadPointer (ch), 256 * sizeof (double)) != 0)
                return 13 + state;
    }

    // Once memory is there again, a normal prepare brings the limiter back.
    const rlimit uncapped { RLIM_INFINITY, RLIM_INFINITY };
    setrlimit (RLIMIT_AS, &uncapped);
    prepare (processor, 48000.0, 512);
    if (processor.getLatencySamples() != 1440)
        return 20;
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    block.setSample (0, 0, 0.5f);
    processor.processBlock (block, midi);
    return block.getSample (0, 0) == 0.0f ? 0 : 21;
}
} // namespace

TEST (Switch, APrepareThatCannotAllocatePassesAudioUntouchedWithNoLatency)
{
    if (underSanitizer)
        GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the cap allows";

    // 5e10 Hz asks for rings of 1.5e9 samples; the largest rate a 32-bit length can hold
    // asks for more still.
    for (const double rate : { 5.0e10, 1.0e12 })
    {
        SCOPED_TRACE (rate);
        const pid_t child = fork();
        ASSERT_NE (child, -1);
        if (child == 0)
            _exit (prepareWithoutMemory (rate));
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status)) << "the child died of signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        EXPECT_EQ (WEXITSTATUS (status), 0) << "failed check " << WEXITSTATUS (status);
    }
}
