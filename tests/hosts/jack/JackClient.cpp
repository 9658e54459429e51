// The JACK side of the standalone test (jack-test.sh): a source client and a sink client of
// our own around the running standalone "Orvan", in one JACK graph, and the processor run
// directly on the same signal as the reference.
//
//   orvan-jack-client state on|off     the processor's state, base64, as the standalone saves it
//   orvan-jack-client run on|off       the pass through JACK; exit 0 when it matches
//
// The source plays a known stereo signal from an agreed frame of JACK's clock on, through
// Orvan:in_1/in_2; the sink records Orvan:out_1/out_2 by the same clock. The graph runs
// source, then Orvan, then sink in each cycle, so the recording is the standalone's output
// frame for frame, and comparing it with the processor's own output for that input (in blocks
// of a different length: the limiter's result does not depend on the block length) shows
// whether the standalone ran exactly the plug-in's processing and with which delay.
//
// The processor's output depends on where in its delay line the signal begins (the frames run
// since its last prepare, modulo the lookahead), so the comparison tries each position the
// standalone can be at.

#include "PluginProcessor.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int channels = 2;
constexpr double sampleRate = 48000.0;      // the server's rate, as jack-test.sh starts it
constexpr int signalFrames = 96000;         // two seconds
constexpr int referenceBlock = 480;         // unlike any JACK period
constexpr int recordFrames = signalFrames + 48000;  // one second more: the lookahead and any offset
constexpr double waitForPortsSeconds = 30.0;
constexpr double waitForRecordingSeconds = 30.0;
constexpr int maxAttempts = 3;

const char* const orvanPorts[] = { "Orvan:in_1", "Orvan:in_2", "Orvan:out_1", "Orvan:out_2" };

// Deterministic stereo material that keeps the limiter busy: a sine well above the ceiling,
// a quieter one with clicks far over full scale on the right, noise under both, and a silent
// stretch in the middle where the limiter lets go. The first frame is not zero, so the
// delay can be read off the first sound that comes out.
std::vector<std::vector<float>> makeSignal()
{
    std::vector<std::vector<float>> signal (channels, std::vector<float> (signalFrames));
    std::uint32_t noise = 12345;
    const auto nextNoise = [&noise]
    {
        noise = noise * 1664525u + 1013904223u;
        return (float) ((double) (noise >> 8) / (double) (1u << 24) - 0.5);
    };
    constexpr double twoPi = 6.283185307179586;
    for (int n = 0; n < signalFrames; ++n)
    {
        const bool silent = n >= 40000 && n < 52000;
        const double t = n / sampleRate;
        const float left = (float) (1.6 * std::cos (twoPi * 220.0 * t)) + 0.05f * nextNoise();
        float right = (float) (0.4 * std::cos (twoPi * 1375.0 * t)) + 0.05f * nextNoise();
        if (n % 9000 < 3)
            right += 2.5f;
        signal[0][(size_t) n] = silent ? 0.0f : left;
        signal[1][(size_t) n] = silent ? 0.0f : right;
    }
    return signal;
}

juce::MemoryBlock stateFor (bool enabled)
{
    OrvanAudioProcessor processor;
    *processor.enableParameter = enabled;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// A processor that has read the state the standalone reads from its settings, so that both
// hold the very same parameter values after the state's round trip.
std::unique_ptr<OrvanAudioProcessor> makeProcessor (bool enabled)
{
    auto processor = std::make_unique<OrvanAudioProcessor>();
    const auto state = stateFor (enabled);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    return processor;
}

// The processor's own output for the signal followed by silence, in blocks of referenceBlock,
// after `silenceBefore` frames of silence since its prepare (which it has heard, and whose
// output is not kept).
std::vector<std::vector<float>> referenceOutput (const std::vector<std::vector<float>>& signal, bool enabled,
                                                 int silenceBefore, int& lookahead)
{
    auto processor = makeProcessor (enabled);
    processor->setPlayConfigDetails (channels, channels, sampleRate, referenceBlock);
    processor->prepareToPlay (sampleRate, referenceBlock);
    lookahead = processor->getLookaheadSamples();

    std::vector<std::vector<float>> out (channels, std::vector<float> (recordFrames));
    juce::AudioBuffer<float> block (channels, referenceBlock);
    juce::MidiBuffer midi;
    const int total = silenceBefore + recordFrames;
    for (int start = 0; start < total; start += referenceBlock)
    {
        const int n = std::min (referenceBlock, total - start);
        block.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const int at = start + i - silenceBefore;
                block.setSample (c, i, at >= 0 && at < signalFrames ? signal[(size_t) c][(size_t) at] : 0.0f);
            }
        processor->processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                if (const int at = start + i - silenceBefore; at >= 0)
                    out[(size_t) c][(size_t) at] = block.getSample (c, i);
    }
    processor->releaseResources();
    return out;
}

int printState (bool enabled)
{
    std::printf ("%s\n", stateFor (enabled).toBase64Encoding().toRawUTF8());
    return 0;
}

// Both clients' callbacks share this. Frames are JACK's clock. Each attempt records into a
// buffer of its own, so that a callback still busy with an earlier attempt never writes into
// the one being filled or read.
struct Pass
{
    std::vector<std::vector<float>> signal;
    std::vector<std::vector<std::vector<float>>> recordings;    // [attempt][channel][frame]
    jack_port_t* sourcePorts[channels] {};
    jack_port_t* sinkPorts[channels] {};
    jack_client_t* source = nullptr;
    jack_client_t* sink = nullptr;
    // The attempt (from 1; 0: nothing plays) in the upper half, the frame on which its
    // signal starts in the lower half: one word, so that a callback never reads one attempt's
    // number with another's start.
    std::atomic<std::uint64_t> schedule { 0 };
    std::atomic<int> framesRecorded { 0 };
    std::atomic<jack_nframes_t> lastCycleStart { 0 };    // the source's latest cycle
    std::atomic<bool> sourceRan { false };

    static std::uint64_t plan (int attempt, jack_nframes_t start) { return ((std::uint64_t) attempt << 32) | start; }
    static int attemptOf (std::uint64_t planned) { return (int) (planned >> 32); }
    static jack_nframes_t startOf (std::uint64_t planned) { return (jack_nframes_t) planned; }
    std::atomic<int> xruns { 0 };
};

// Signed distance from `from` to `to` on JACK's wrapping 32-bit frame clock.
std::int64_t framesBetween (jack_nframes_t from, jack_nframes_t to)
{
    return (std::int64_t) (std::int32_t) (to - from);
}

int sourceProcess (jack_nframes_t nframes, void* arg)
{
    auto& pass = *static_cast<Pass*> (arg);
    const auto cycleStart = jack_last_frame_time (pass.source);
    pass.lastCycleStart.store (cycleStart);
    pass.sourceRan.store (true);
    for (int c = 0; c < channels; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (pass.sourcePorts[c], nframes));
        for (jack_nframes_t i = 0; i < nframes; ++i)
        {
            const auto planned = pass.schedule.load();
            const auto n = Pass::attemptOf (planned) > 0 ? framesBetween (Pass::startOf (planned), cycleStart + i) : -1;
            out[i] = n >= 0 && n < signalFrames ? pass.signal[(size_t) c][(size_t) n] : 0.0f;
        }
    }
    return 0;
}

int sinkProcess (jack_nframes_t nframes, void* arg)
{
    auto& pass = *static_cast<Pass*> (arg);
    const auto planned = pass.schedule.load();
    if (Pass::attemptOf (planned) == 0)
        return 0;
    auto& recorded = pass.recordings[(size_t) Pass::attemptOf (planned) - 1];
    const auto cycleStart = jack_last_frame_time (pass.sink);
    int last = -1;
    for (int c = 0; c < channels; ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (pass.sinkPorts[c], nframes));
        for (jack_nframes_t i = 0; i < nframes; ++i)
        {
            const auto n = framesBetween (Pass::startOf (planned), cycleStart + i);
            if (n >= 0 && n < recordFrames)
            {
                recorded[(size_t) c][(size_t) n] = in[i];
                last = std::max (last, (int) n);
            }
        }
    }
    if (last >= 0)
        pass.framesRecorded.store (last + 1);
    return 0;
}

int countXrun (void* arg)
{
    ++static_cast<Pass*> (arg)->xruns;
    return 0;
}

jack_client_t* openClient (const char* name)
{
    jack_status_t status {};
    auto* client = jack_client_open (name, JackNoStartServer, &status);
    if (client == nullptr)
        std::fprintf (stderr, "orvan-jack-client: cannot open the JACK client %s (status 0x%x): is the server running?\n", name, (unsigned) status);
    return client;
}

bool waitFor (double seconds, const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

std::vector<std::string> portsOf (jack_client_t* client, const char* pattern)
{
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports (client, pattern, nullptr, 0))
    {
        for (auto** p = ports; *p != nullptr; ++p)
            names.emplace_back (*p);
        jack_free (ports);
    }
    return names;
}

// Everything that feeds Orvan's inputs (the capture ports the standalone connected to its
// device) is unplugged, so that only our signal reaches it.
bool patch (Pass& pass)
{
    for (int c = 0; c < channels; ++c)
    {
        const auto* orvanIn = orvanPorts[c];
        if (const char** feeds = jack_port_get_all_connections (pass.source, jack_port_by_name (pass.source, orvanIn)))
        {
            for (auto** f = feeds; *f != nullptr; ++f)
                jack_disconnect (pass.source, *f, orvanIn);
            jack_free (feeds);
        }
        if (jack_connect (pass.source, jack_port_name (pass.sourcePorts[c]), orvanIn) != 0
            || jack_connect (pass.sink, orvanPorts[2 + c], jack_port_name (pass.sinkPorts[c])) != 0)
        {
            std::fprintf (stderr, "orvan-jack-client: cannot connect channel %d through Orvan\n", c + 1);
            return false;
        }
    }
    return true;
}

int firstSound (const std::vector<std::vector<float>>& audio)
{
    for (size_t n = 0; n < audio[0].size(); ++n)
        for (const auto& channel : audio)
            if (channel[n] != 0.0f)
                return (int) n;
    return -1;
}

struct Difference
{
    int samples = 0;
    int first = -1;
    double largest = 0.0;
};

// The recording against a reference, frame for frame at the delay found.
Difference compare (const std::vector<std::vector<float>>& recorded, const std::vector<std::vector<float>>& reference, int offset)
{
    Difference difference;
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < recordFrames; ++n)
        {
            const int at = n + offset;
            const float got = at >= 0 && at < recordFrames ? recorded[(size_t) c][(size_t) at] : 0.0f;
            const float want = reference[(size_t) c][(size_t) n];
            if (std::memcmp (&got, &want, sizeof (float)) != 0)
            {
                ++difference.samples;
                if (difference.first < 0 || n < difference.first)
                    difference.first = n;
                difference.largest = std::max (difference.largest, std::abs ((double) got - (double) want));
            }
        }
    return difference;
}

int runPass (bool enabled)
{
    Pass pass;
    pass.signal = makeSignal();
    pass.recordings.assign (maxAttempts, std::vector<std::vector<float>> (channels, std::vector<float> (recordFrames, 0.0f)));

    pass.source = openClient ("orvan-test-source");
    pass.sink = openClient ("orvan-test-sink");
    if (pass.source == nullptr || pass.sink == nullptr)
        return 1;
    const auto closeClients = [&pass]
    {
        jack_client_close (pass.source);
        jack_client_close (pass.sink);
    };

    const char* names[channels] = { "left", "right" };
    for (int c = 0; c < channels; ++c)
    {
        pass.sourcePorts[c] = jack_port_register (pass.source, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        pass.sinkPorts[c] = jack_port_register (pass.sink, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback (pass.source, sourceProcess, &pass);
    jack_set_process_callback (pass.sink, sinkProcess, &pass);
    jack_set_xrun_callback (pass.source, countXrun, &pass);
    if (jack_activate (pass.source) != 0 || jack_activate (pass.sink) != 0)
    {
        std::fprintf (stderr, "orvan-jack-client: cannot activate the clients\n");
        closeClients();
        return 1;
    }

    const auto rate = jack_get_sample_rate (pass.source);
    const auto period = jack_get_buffer_size (pass.source);
    std::printf ("jack: server at %u Hz, period %u frames\n", rate, period);
    if (rate != (jack_nframes_t) sampleRate)
    {
        std::fprintf (stderr, "orvan-jack-client: the signal and the reference are made for %.0f Hz\n", sampleRate);
        closeClients();
        return 1;
    }

    // The standalone shows up once it has opened its JACK device from the saved settings.
    const bool appeared = waitFor (waitForPortsSeconds, [&pass]
    {
        return portsOf (pass.source, "^Orvan:").size() >= 4;
    });
    const auto shown = portsOf (pass.source, "^Orvan:");
    std::printf ("jack: the standalone's ports:");
    for (const auto& name : shown)
        std::printf (" %s", name.c_str());
    std::printf ("\n");
    if (! appeared || shown != std::vector<std::string> (std::begin (orvanPorts), std::end (orvanPorts)))
    {
        std::fprintf (stderr, "orvan-jack-client: expected exactly Orvan:in_1, in_2, out_1, out_2 within %.0f s\n", waitForPortsSeconds);
        closeClients();
        return 1;
    }

    if (! patch (pass))
    {
        closeClients();
        return 1;
    }
    waitFor (5.0, [&pass] { return pass.sourceRan.load(); });
    // The standalone takes up newly connected ports on its message thread; a second of
    // silence first leaves it ample time, and the limiter after silence is as new. A pass
    // with an xrun (a cycle that missed its time, which a loaded machine without realtime
    // scheduling can cause) has lost or repeated audio and is played again.
    bool complete = false;
    int xrunsInPass = 0;
    int attempt = 1;
    for (;; ++attempt)
    {
        pass.framesRecorded.store (0);
        const int xrunsBefore = pass.xruns.load();
        // On a cycle's first frame, about a second ahead.
        pass.schedule.store (Pass::plan (attempt, pass.lastCycleStart.load() + (rate + period - 1) / period * period));
        complete = waitFor (waitForRecordingSeconds + recordFrames / (double) rate, [&pass]
        {
            return pass.framesRecorded.load() >= recordFrames;
        });
        xrunsInPass = pass.xruns.load() - xrunsBefore;
        if (! complete || xrunsInPass == 0 || attempt == maxAttempts)
            break;
        std::printf ("jack: %d xrun(s) during pass %d of at most %d\n", xrunsInPass, attempt, maxAttempts);
    }
    pass.schedule.store (0);
    const auto& recorded = pass.recordings[(size_t) attempt - 1];
    // What a JACK-aware recorder behind Orvan would read: the capture latency of the signal
    // that reaches the sink (ours adds none), and Orvan's share of it.
    jack_latency_range_t atSink {}, atOrvan {};
    jack_port_get_latency_range (pass.sinkPorts[0], JackCaptureLatency, &atSink);
    jack_port_get_latency_range (jack_port_by_name (pass.source, "Orvan:out_1"), JackCaptureLatency, &atOrvan);
    jack_deactivate (pass.sink);
    jack_deactivate (pass.source);
    closeClients();
    if (! complete)
    {
        std::fprintf (stderr, "orvan-jack-client: recorded only %d of %d frames in time\n", pass.framesRecorded.load(), recordFrames);
        return 1;
    }

    // The processor's output depends on where in its delay line the signal begins, that is on
    // the frames it has run since its last prepare, counted modulo the lookahead. The
    // standalone prepares between two JACK cycles and the signal starts on a cycle's first
    // frame, so those frames are a whole number of periods: each such count is a candidate,
    // and the standalone must equal the processor bit for bit at one of them.
    int lookahead = 0;
    const auto fresh = referenceOutput (pass.signal, enabled, 0, lookahead);
    const int expectedDelay = firstSound (fresh);
    const int delay = firstSound (recorded);
    std::printf ("jack: limiter %s, lookahead %d frames; first sound out %d frames after the first in (the processor alone: %d)\n",
                 enabled ? "on" : "off", lookahead, delay, expectedDelay);
    std::printf ("jack: capture latency JACK reports behind the standalone: Orvan:out_1 [%u %u], at our sink [%u %u] frames\n",
                 atOrvan.min, atOrvan.max, atSink.min, atSink.max);
    if (xrunsInPass > 0)
        std::printf ("jack: every pass had xruns; the comparison below shows their damage\n");

    if (delay < 0)
    {
        std::fprintf (stderr, "orvan-jack-client: nothing came out of the standalone (is its input muted?)\n");
        return 1;
    }
    const int graphOffset = delay - expectedDelay;
    if (graphOffset != 0)
        std::fprintf (stderr, "orvan-jack-client: the graph adds %d frames beyond the lookahead, expected none\n", graphOffset);

    Difference best;
    int bestPhase = -1, candidates = 0, matching = 0;
    for (int phase = 0; candidates == 0 || phase != 0; phase = (phase + (int) period) % lookahead)
    {
        ++candidates;
        const auto difference = compare (recorded, phase == 0 ? fresh : referenceOutput (pass.signal, enabled, phase, lookahead), graphOffset);
        if (difference.samples == 0)
            ++matching;
        if (bestPhase < 0 || difference.samples < best.samples)
        {
            best = difference;
            bestPhase = phase;
        }
    }
    if (best.samples == 0)
        std::printf ("jack: the standalone's output equals the processor's bit for bit (%d frames x %d channels; "
                     "the processor gives this output at %d of the %d delay-line positions a start on a cycle can find)\n",
                     recordFrames, channels, matching, candidates);
    else
        std::printf ("jack: at best (delay line at frame %d) %d samples differ from the processor's output, "
                     "the first at frame %d, largest difference %.9g\n",
                     bestPhase, best.samples, best.first, best.largest);
    return best.samples == 0 && graphOffset == 0 ? 0 : 1;
}

bool readSwitch (const char* word, bool& enabled)
{
    if (std::strcmp (word, "on") == 0 || std::strcmp (word, "off") == 0)
    {
        enabled = std::strcmp (word, "on") == 0;
        return true;
    }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    bool enabled = true;
    if (argc != 3 || ! readSwitch (argv[2], enabled) || (std::strcmp (argv[1], "state") != 0 && std::strcmp (argv[1], "run") != 0))
    {
        std::fprintf (stderr, "usage: orvan-jack-client state|run on|off\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    return std::strcmp (argv[1], "state") == 0 ? printState (enabled) : runPass (enabled);
}
