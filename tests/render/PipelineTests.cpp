// The renderer reads, limits, measures and writes on several threads at once. Whatever the
// host block size, the lookahead compensation, the gain or the switch, its file and its
// figures are those of the plainest serial render: the processor driven block by block, the
// output encoded, both sides measured by libebur128. And a failure mid-way, in any stage,
// ends everything cleanly.

#include "Pipeline.h"
#include "PluginParameters.h"
#include "PluginProcessor.h"
#include "RenderTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace render = orvan::render;
using namespace rendertesting;

// Loud material, its own seed and peak.
Channels material (double rate, size_t frames, int channels)
{
    // Passes every argument through to music and fixes the last two, so all the tests here that
    // want loud input share one setting. Changing those two values changes every test's material
    // at once.
    return music (rate, frames, channels, 1.6, 31);
}

// The figures of libebur128 itself, in the mode the full report uses.
render::Measurement libraryMeasurement (const Channels& c, double rate)
{
    // The library's linear peaks are turned into decibels with render::toDecibels. The report is
    // compared with exact equality, so any other formula for the same conversion could fail on the
    // last bit.
    const auto f = libraryFigures (c, rate);
    render::Measurement m;
    m.integratedLufs = f.integrated;
    m.rangeLu = f.range;
    m.samplePeakDbfs = render::toDecibels (f.samplePeak);
    m.truePeakDbtp = render::toDecibels (f.truePeak);
    return m;
}

// Walks all of the processor's parameters and, for each ranged one whose ID matches, converts the
// plain value to 0..1 and hands it to automateParameter. An ID that matches nothing is ignored
// without error, which leaves the default in place.
void setParameter (juce::AudioProcessor& processor, const char* id, float plainValue)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
            automateParameter (*ranged, ranged->convertTo0to1 (plainValue));
}

// Holds what the serial reference predicts for one case; every field is later compared exactly
// with what the pipeline wrote and reported.
struct Expected
{
    Channels stored;                          // the output as the file holds it
    std::vector<std::vector<int>> integers;   // for an integer format, the integers written
    render::Measurement input, output;
    // Positive decibels of the deepest reduction found; it stays 0 when no frame came out quieter
    // than its input.
    double maxGainReductionDb = 0.0;
};

// One row of the table given to INSTANTIATE_TEST_SUITE_P; name becomes the test's suffix and is
// all that PrintTo shows.
struct Case
{
    const char* name;
    int channels;
    double rate;
    int blockSize;
    // When true, the processor's delay stays at the head of the file. When false, the first
    // latency frames of output are dropped and that many extra zero frames are driven, so the file
    // keeps the input's length.
    bool keepLatency;
    bool enabled;
    // Applied to the input before the processor as 10^(gainDb/20): 3 dB gives about 1.413 and -2
    // dB about 0.794.
    double gainDb;
    // When false, the output is 16-bit integer and is checked by its integers; when true, the
    // float bits are compared.
    bool isFloat;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

// The serial reference: one loop, one thread, every step in the open.
Expected serialRender (const Case& c, const Channels& input, int latency)
{
    // The processor is set up in the order layout, parameters, prepare. The level of -1 dB matches
    // settings.levelDb in the test, so both sides limit alike.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processorsetup::setLayout (*processor, c.channels);
    setParameter (*processor, orvan::parameters::enableId, c.enabled ? 1.0f : 0.0f);
    setParameter (*processor, orvan::parameters::levelId, -1.0f);
    processorsetup::prepare (*processor, c.rate, c.blockSize);

    const size_t frames = input[0].size();
    // With latency dropped, the loop drives skip frames past the input's end so the last input
    // frames get out of the lookahead. For example, 52920 input frames and a latency of 64 give
    // 52984 frames driven, of which the first 64 are discarded.
    const size_t skip = c.keepLatency ? 0 : (size_t) latency;
    const double gain = std::pow (10.0, c.gainDb / 20.0);
    Channels driven ((size_t) c.channels), limited ((size_t) c.channels);
    juce::AudioBuffer<float> block (c.channels, c.blockSize);
    juce::MidiBuffer midi;
    // The last block is short when blockSize does not divide the total: 52984 frames in blocks of
    // 7 make 7569 full blocks and a final one of 1.
    for (size_t position = 0; position < frames + skip; position += (size_t) c.blockSize)
    {
        const int n = (int) std::min ((size_t) c.blockSize, frames + skip - position);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const size_t at = position + (size_t) i;
                // Frames past the input's end are zeros. The gain is applied in double and rounded
                // to float once, and driven keeps exactly what the processor was given, for the
                // gain ratios below.
                const float v = at < frames ? (float) ((double) input[(size_t) ch][at] * gain) : 0.0f;
                block.setSample (ch, i, v);
                driven[(size_t) ch].push_back (v);
            }
        // This buffer refers to block's own channel data and is sized to n, so a short final block
        // is processed with its true length. The processor works on it in place, and the output is
        // read back from the same view.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), c.channels, n);
        processor->processBlock (view, midi);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
                limited[(size_t) ch].push_back (view.getSample (ch, i));
    }

    Expected e;
    e.stored.assign ((size_t) c.channels, {});
    e.integers.assign ((size_t) c.channels, {});
    render::Encoding encoding { 16, c.isFloat };
    double minGain = 1.0;
    for (size_t i = 0; i < frames; ++i)
    {
        // With skip equal to latency, file frame 0 is processor frame latency, so the first skip
        // processed frames never reach the file.
        const size_t at = i + skip;   // the processor's output frame that goes to file frame i
        double frameGain = 1.0;
        for (size_t ch = 0; ch < (size_t) c.channels; ++ch)
        {
            const float raw = limited[ch][at];
            float stored = raw;
            if (! c.isFloat)
                e.integers[ch].push_back (encoding.encode (raw, stored));
            e.stored[ch].push_back (stored);
            // The processor delays by latency frames, so output frame at pairs with driven frame
            // at - latency. Earlier output frames have no input to compare with and are left out
            // of the gain figure.
            const float in = at >= (size_t) latency ? driven[ch][at - (size_t) latency] : 0.0f;
            // Input magnitudes at or below 1e-5 are skipped so a near-zero divisor cannot give a
            // meaningless ratio. The frame's gain is the smallest ratio among its channels, capped
            // at 1 by its starting value.
            if (at >= (size_t) latency && std::fabs (in) > 1.0e-5f)
                frameGain = std::min (frameGain, std::fabs ((double) raw / (double) in));
        }
        minGain = std::min (minGain, frameGain);
    }
    // Turns the smallest ratio into positive decibels: a ratio of 0.5 gives about 6.02 dB, and a
    // ratio of 1 or more, or exactly 0, gives 0.
    e.maxGainReductionDb = minGain < 1.0 && minGain > 0.0 ? -20.0 * std::log10 (minGain) : 0.0;
    // The input is measured as read from the file, without gain. The output is measured on the
    // stored samples, so integer rounding shows in the output figures as it does in the file.
    e.input = libraryMeasurement (input, c.rate);
    e.output = libraryMeasurement (e.stored, c.rate);
    return e;
}

// Adds nothing to RenderTest; it gives these tests their suite name and the dir folder they write
// into.
class RenderPipelineTest : public RenderTest
{
};

class RenderPipelineMatchesSerial : public RenderPipelineTest, public ::testing::WithParamInterface<Case>
{
};

// Rendered through the API, to standard output's memory, and read back.
TEST_P (RenderPipelineMatchesSerial, BitsAndFigures)
{
    const auto& c = GetParam();
    // Long enough to cross several of the pipeline's pieces.
    const auto input = material (c.rate, (size_t) (c.rate * 1.2), c.channels);
    // The input file is written as 32-bit with writeSound's flag set, while the reference is given
    // the in-memory input. The two therefore agree only if the file holds those values exactly.
    const auto inFile = dir.getChildFile ("in.wav");
    writeSound (inFile, input, c.rate, 32, true);

    // The output path has an empty file and its second flag set, the form used here for standard
    // output; commit below collects its bytes into a string stream.
    render::Path inPath { inFile, false, true }, outPath { juce::File(), true, false };
    std::istringstream noInput;
    std::string error;
    const auto opened = render::Input::open (inPath, noInput, error);
    ASSERT_NE (opened, nullptr) << error;
    render::OutputFormat format;
    ASSERT_TRUE (render::chooseOutputFormat (outPath, *opened, c.isFloat, format, error)) << error;
    // Integer cases force the 16-bit Encoding that serialRender builds, so both sides round the
    // same floats the same way.
    if (! c.isFloat)
        format.encoding = { 16, false };   // an integer output, from the same float input

    render::RenderSettings settings;
    settings.levelDb = -1.0;
    settings.enabled = c.enabled;
    settings.keepLatency = c.keepLatency;
    settings.blockSize = c.blockSize;
    settings.gainDb = c.gainDb;
    render::PendingOutput destination;
    // renderOnce returns the result with its report; the file's bytes wait in destination until
    // commit writes them.
    const auto rendered = render::renderOnce (*opened, format, settings, outPath, destination, error);
    ASSERT_TRUE (rendered) << error;
    std::ostringstream bytes;
    ASSERT_TRUE (destination.commit (bytes, error)) << error;

    const auto& report = rendered->report;
    // The reference is driven with the latency the render reports, so a wrong figure there shows
    // up as shifted samples.
    const auto expected = serialRender (c, input, report.latencySamples);

    juce::WavAudioFormat wav;
    const auto text = bytes.str();
    // With false, the MemoryInputStream does not copy text, so text must outlive reader. With
    // true, the stream is deleted if opening fails; otherwise the reader owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (text.data(), text.size(), false), true));
    ASSERT_NE (reader, nullptr);
    // The file has the input's length in both latency modes.
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) input[0].size());
    ASSERT_EQ ((int) reader->numChannels, c.channels);
    const int n = (int) input[0].size();
    Channels floats ((size_t) c.channels, std::vector<float> ((size_t) n));
    std::vector<std::vector<int>> integers ((size_t) c.channels, std::vector<int> ((size_t) n));
    std::vector<float*> f;
    std::vector<int*> i;
    for (int ch = 0; ch < c.channels; ++ch)
    {
        f.push_back (floats[(size_t) ch].data());
        i.push_back (integers[(size_t) ch].data());
    }
    // The same frames are read twice, once as floats and once as integers. Float cases check only
    // the first copy and integer cases only the second.
    ASSERT_TRUE (reader->read (f.data(), c.channels, 0, n));
    ASSERT_TRUE (reader->read (i.data(), c.channels, 0, n, false));

    for (size_t ch = 0; ch < (size_t) c.channels; ++ch)
    {
        // memcmp compares bit patterns, so it also tells -0 from +0, which EXPECT_EQ on floats
        // would not.
        if (c.isFloat)
            EXPECT_EQ (0, std::memcmp (floats[ch].data(), expected.stored[ch].data(), (size_t) n * sizeof (float))) << "channel " << ch;
        else
            EXPECT_EQ (integers[ch], expected.integers[ch]) << "channel " << ch;
    }

    // Both sides' figures must equal libebur128's exactly; side names the failing one in the
    // message.
    for (const auto& [side, got, want] : { std::tuple<const char*, render::Measurement, render::Measurement> { "input", report.input, expected.input },
                                            { "output", report.output, expected.output } })
    {
        EXPECT_EQ (got.integratedLufs, want.integratedLufs) << side;
        EXPECT_EQ (got.rangeLu, want.rangeLu) << side;
        EXPECT_EQ (got.samplePeakDbfs, want.samplePeakDbfs) << side;
        EXPECT_EQ (got.truePeakDbtp, want.truePeakDbtp) << side;
    }
    // This is exact, so the pipeline must find the same minimum ratio as the serial loop.
    EXPECT_EQ (report.maxGainReductionDb, expected.maxGainReductionDb);
}

// The cases span block sizes from 1 frame to 40000, including the odd sizes 7, 333 and 1323. They
// also cover gains from -2 to +6 dB, mono and stereo, both latency modes and the switch off, in
// float and in integer.
INSTANTIATE_TEST_SUITE_P (
    Settings, RenderPipelineMatchesSerial,
    ::testing::Values (Case { "one_frame_blocks", 2, 44100.0, 1, false, true, 0.0, true },
                       Case { "odd_blocks_integer", 2, 44100.0, 7, false, true, 3.0, false },
                       Case { "host_blocks", 2, 48000.0, 512, false, true, 0.0, false },
                       Case { "host_blocks_latency_kept", 2, 48000.0, 512, true, true, 0.0, true },
                       Case { "mono_blocks_straddling_pieces", 1, 48000.0, 1323, false, true, 6.0, false },
                       Case { "one_piece_blocks", 2, 44100.0, 16384, false, true, 0.0, true },
                       Case { "blocks_longer_than_a_piece", 2, 96000.0, 40000, true, true, -2.0, false },
                       Case { "off", 2, 44100.0, 512, false, false, 4.0, false },
                       Case { "off_latency_kept_mono", 1, 44100.0, 333, true, false, 0.0, true }),
    [] (const auto& p) { return std::string (p.param.name); });

// The render's passes measure what they are asked to, and only that; the audio is the same.
TEST_F (RenderPipelineTest, MeteringChangesTheFiguresNotTheBits)
{
    const double rate = 44100.0;
    // One short stereo file is opened once and rendered three times through the same Input, once
    // per metering mode. Each render goes to the non-float format chooseOutputFormat picks.
    writeSound (dir.getChildFile ("in.wav"), material (rate, 30000, 2), rate, 32, true);
    render::Path inPath { dir.getChildFile ("in.wav"), false, true }, outPath { juce::File(), true, false };
    std::istringstream noInput;
    std::string error;
    const auto opened = render::Input::open (inPath, noInput, error);
    ASSERT_NE (opened, nullptr) << error;
    render::OutputFormat format;
    ASSERT_TRUE (render::chooseOutputFormat (outPath, *opened, false, format, error)) << error;

    std::vector<std::string> files;
    // Full metering fills every figure, and loudnessAndTruePeak leaves range and sample peak as
    // NaN. Loudness also leaves true peak as NaN, on the input as well as the output, while
    // integrated loudness is finite in every mode.
    for (const auto metering : { render::Metering::full, render::Metering::loudnessAndTruePeak, render::Metering::loudness })
    {
        render::RenderSettings settings;
        settings.metering = metering;
        render::PendingOutput destination;
        const auto rendered = render::renderOnce (*opened, format, settings, outPath, destination, error);
        ASSERT_TRUE (rendered) << error;
        std::ostringstream bytes;
        ASSERT_TRUE (destination.commit (bytes, error));
        files.push_back (bytes.str());

        const auto& out = rendered->report.output;
        EXPECT_TRUE (std::isfinite (out.integratedLufs));
        EXPECT_EQ (std::isnan (out.rangeLu), metering != render::Metering::full);
        EXPECT_EQ (std::isnan (out.samplePeakDbfs), metering != render::Metering::full);
        EXPECT_EQ (std::isnan (out.truePeakDbtp), metering == render::Metering::loudness);
        EXPECT_EQ (std::isnan (rendered->report.input.truePeakDbtp), metering == render::Metering::loudness);
    }
    // Compared byte for byte, so the metering mode cannot change a single sample or header byte.
    EXPECT_EQ (files[1], files[0]);
    EXPECT_EQ (files[2], files[0]);
}

// A disk that fills mid-way (here: a file size limit, in a child process running the tool)
// ends the render with one line and exit status 1, leaving neither the output nor a partial.
TEST_F (RenderPipelineTest, AWriteFailureMidWayLeavesNoFile)
{
    const double rate = 44100.0;
    // Two seconds of stereo, rendered with --float, is about 705600 bytes of audio, well past the
    // 100000-byte limit the child sets.
    writeSound (dir.getChildFile ("in.wav"), material (rate, (size_t) rate * 2, 2), rate, 32, true);
    const auto in = dir.getChildFile ("in.wav").getFullPathName().toStdString();
    const auto out = dir.getChildFile ("out.wav").getFullPathName().toStdString();
    const auto err = dir.getChildFile ("err.txt").getFullPathName().toStdString();

    // The limit is set only in the child, after fork, and carries across execl into the tool; the
    // test process itself keeps writing freely.
    const pid_t pid = ::fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // Room for the header and some audio, not for the whole file.
        const rlimit limit { 100000, 100000 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        // Ignoring SIGXFSZ turns a write past the limit into a failed write that the tool must
        // report, rather than a signal ending it. An ignored signal stays ignored across exec.
        std::signal (SIGXFSZ, SIG_IGN);
        // The child's standard error goes to err.txt, which the parent reads after the child ends.
        std::freopen (err.c_str(), "w", stderr);
        ::execl (ORVAN_RENDER_BINARY, ORVAN_RENDER_BINARY, "--float", in.c_str(), out.c_str(), (char*) nullptr);
        ::_exit (127);
    }
    int status = 0;
    // Waits for this child only. WIFEXITED then rules out a death by signal before the exit status
    // is checked.
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 1);
    const auto message = dir.getChildFile ("err.txt").loadFileAsString().toStdString();
    // Exactly one newline, and the line names a write error.
    EXPECT_EQ (std::count (message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_NE (message.find ("write error"), std::string::npos) << message;
    juce::StringArray names;
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*"))
        names.add (f.getFileName());
    // The names are sorted so the comparison does not depend on listing order. Only the error log
    // and the input may remain: neither out.wav nor any partial.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "err.txt", "in.wav" }));
}

// The pipeline itself: a stage that fails or throws part-way stops every other stage, however
// far along each is and whichever way it waits, and the reason comes back once.
TEST (Pipeline, AFailureOrAnExceptionAnywhereEndsEveryStage)
{
    // Makes six runs, each with a fresh pipeline, failing by fail() or by an exception, on the
    // first buffer, the fourth or the fifty-first.
    for (const bool throws : { false, true })
        for (const int failAt : { 0, 3, 50 })
        {
            render::Pipeline pipeline;
            // numbers has two consumers registered below and doubled has one; in each test the
            // second argument matches that count.
            auto& numbers = pipeline.stream<int> (2, 2, [] { return 0; });
            auto& doubled = pipeline.stream<int> (2, 1, [] { return 0; });
            std::atomic<int> seen { 0 };
            // The producer never ends on its own. acquire returning nullptr once the pipeline has
            // stopped is its only way out, so a failing stage must unblock it.
            pipeline.run ([&]
            {
                for (int i = 0;; ++i)
                {
                    auto* n = numbers.acquire();
                    if (n == nullptr)
                        return;
                    *n = i;
                    numbers.publish (n);
                }
            });
            // Consumer 0 fails on the buffer holding failAt and otherwise feeds doubled. In the
            // fail() case the function carries on after failing, so doubled.acquire is then called
            // on a stopped pipeline; the if skips a nullptr.
            numbers.consume (0, [&] (int& n)
            {
                if (n == failAt)
                {
                    if (throws)
                        throw std::runtime_error ("thrown");
                    pipeline.fail ("failed at " + std::to_string (n));
                }
                if (auto* d = doubled.acquire())
                {
                    *d = 2 * n;
                    doubled.publish (d);
                }
            });
            // Consumer 1 only counts, so seen tells how far it got past the failing buffer.
            numbers.consume (1, [&] (int&) { ++seen; });
            doubled.consume (0, [&] (int&) {});

            if (throws)
            {
                // With an exception, join rethrows it instead of returning a reason.
                EXPECT_THROW (pipeline.join(), std::runtime_error);
            }
            else
            {
                // With fail(), join returns the reason that was given.
                EXPECT_EQ (pipeline.join(), "failed at " + std::to_string (failAt));
            }
            EXPECT_TRUE (pipeline.failed());
            // The stages stayed within the stream's two buffers of each other.
            EXPECT_LE (seen.load(), failAt + 3);
        }
}

// A stream that ends is read to its end by every consumer, in order, with bounded buffers.
TEST (Pipeline, EveryConsumerSeesEveryBufferInOrder)
{
    render::Pipeline pipeline;
    // Three buffers are shared by three consumers, each registered with its own index.
    auto& numbers = pipeline.stream<int> (3, 3, [] { return 0; });
    std::vector<std::vector<int>> seen (3);
    for (int consumer = 0; consumer < 3; ++consumer)
        numbers.consume (consumer, [&seen, consumer] (int& n) { seen[(size_t) consumer].push_back (n); });
    pipeline.run ([&]
    {
        for (int i = 0; i < 1000; ++i)
        {
            auto* n = numbers.acquire();
            if (n == nullptr)
                return;   // stopped: join() tells why
            *n = i;
            numbers.publish (n);
        }
        // finish marks the end of the stream, so consumers drain what is left and the pipeline
        // ends without failing.
        numbers.finish();
    });
    // An empty reason means no stage failed.
    EXPECT_EQ (pipeline.join(), "");
    std::vector<int> all (1000);
    std::iota (all.begin(), all.end(), 0);
    // Every consumer must see all 1000 numbers, none dropped or repeated, in the order they were
    // published.
    for (const auto& s : seen)
        EXPECT_EQ (s, all);
}
} // namespace
