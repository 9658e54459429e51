// orvan-render: the command-line renderer drives the plug-in's processor exactly as a host
// does, so its files must match the engine bit for bit, line up with the input when the
// lookahead is compensated, pass audio untouched when switched off, ignore the block size,
// and refuse bad input with one clear line and no file left behind.

#include "DSP.h"
#include "PluginProcessor.h"
#include "Render.h"
#include "ScratchFolder.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using Channels = std::vector<std::vector<float>>;

// Exit status and the two captured streams of one in-process run; the tests compare them as exact
// text.
struct Run
{
    int status = 0;
    std::string out, err;
};

// Calls the command-line entry with fresh string streams for standard output and error and no
// input stream, so nothing reaches the terminal and each test reads status, out and err from the
// returned copy.
Run run (std::vector<std::string> args)
{
    std::ostringstream out, err;
    Run r;
    r.status = orvan::render::runCommandLine (args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// A file's samples, read back both as the floats the renderer sees and as the integers
// the file stores.
struct Sound
{
    juce::String format;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    // One float vector per channel, each as long as the file. stored holds the same frames through
    // the integer read, so bit-exact checks compare those values rather than floats.
    Channels samples;
    std::vector<std::vector<int>> stored;
};

// Opens the file with the basic formats registered. If none of them can read it, the returned
// Sound keeps its defaults: an empty format, rate 0 and no channels.
Sound readSound (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Sound s;
    if (reader == nullptr)
        return s;
    const int n = (int) reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    s.format = reader->getFormatName();
    s.rate = reader->sampleRate;
    s.bits = (int) reader->bitsPerSample;
    s.isFloat = reader->usesFloatingPointData;
    // Both buffers are sized before their data pointers are collected below, so the pointers stay
    // valid for the two reads.
    s.samples.assign ((size_t) channels, std::vector<float> ((size_t) n));
    s.stored.assign ((size_t) channels, std::vector<int> ((size_t) n));
    std::vector<float*> f;
    std::vector<int*> i;
    for (int ch = 0; ch < channels; ++ch)
    {
        f.push_back (s.samples[(size_t) ch].data());
        i.push_back (s.stored[(size_t) ch].data());
    }
    // The float read gives normalised samples. The integer read that follows fetches the same
    // range as stored values, and false tells the reader not to copy channels into extra
    // destinations.
    reader->read (f.data(), channels, 0, n);
    reader->read (i.data(), channels, 0, n, false);
    return s;
}

// Writes integer files from exact integer sample values, so the inputs hold precisely
// what the test intends.
void writeSound (const juce::File& file, const Channels& samples, double rate, int bits, bool isFloat)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The extension alone picks the container. An unknown extension fails this assertion, which
    // returns from the void function at once, so nothing is written.
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    // Removed first because a FileOutputStream on an existing file writes after the old content.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream, rate, (unsigned int) samples.size(), isFloat ? 32 : bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // Channel 0 sets the frame count for all channels. With no frames, only the header is left in
    // the file, which is what the empty_sound_file refusal relies on.
    const int n = (int) samples[0].size();
    if (n == 0)
        return;
    if (isFloat)
    {
        // Floats reach the file unclamped, so a float input can carry samples past full scale, as
        // the wav_float_overs case needs.
        std::vector<const float*> p;
        for (auto& c : samples)
            p.push_back (c.data());
        ASSERT_TRUE (writer->writeFromFloatArrays (p.data(), (int) p.size(), n));
        return;
    }
    // Full scale in steps is 2^(bits-1): 32768 for 16 bits, 8388608 for 24 and 128 for 8.
    const double scale = std::ldexp (1.0, bits - 1);
    std::vector<std::vector<int>> ints (samples.size(), std::vector<int> ((size_t) n));
    std::vector<const int*> p;
    for (size_t ch = 0; ch < samples.size(); ++ch)
    {
        for (int i = 0; i < n; ++i)
        {
            // Rounded to the nearest step and clamped to the signed range; for 16 bits, 0.5 gives
            // 16384 and 1.0 or more gives 32767. Shifting by 32 minus bits then left-aligns the
            // value, so 16384 becomes 1073741824.
            const double q = juce::jlimit (-scale, scale - 1.0, std::round (samples[ch][(size_t) i] * scale));
            ints[ch][(size_t) i] = (int) ((juce::int64) q * ((juce::int64) 1 << (32 - bits)));
        }
        p.push_back (ints[ch].data());
    }
    // The integer write counts channels up to this null entry.
    p.push_back (nullptr);
    ASSERT_TRUE (writer->write (p.data(), n));
}

// Only the left side is kept unless exactly two channels are asked for. The seed is fixed at 23.
Channels music (double rate, size_t frames, int channels, double peak = 2.0)
{
    const auto s = testsignals::music (rate, frames, 23, peak);
    Channels c;
    c.push_back (std::vector<float> (s.left.begin(), s.left.end()));
    if (channels == 2)
        c.push_back (std::vector<float> (s.right.begin(), s.right.end()));
    return c;
}

// The engine fed directly, frame by frame, as the processor feeds it.
Channels engineOutput (const Channels& input, double rate, double levelDb, size_t extraSilence)
{
    // The engine is reset with the lookahead the processor uses at this rate, so its delay matches
    // the latency the tool reports.
    CDSP engine;
    engine.Reset (OrvanAudioProcessor::lookaheadFor (rate));
    const bool mono = input.size() == 1;
    Channels out (input.size());
    // The extraSilence frames come after the input and read as zeros, flushing the lookahead; the
    // output is longer than the input by that many frames.
    const size_t n = input[0].size() + extraSilence;
    for (size_t i = 0; i < n; ++i)
    {
        const double l = i < input[0].size() ? (double) input[0][i] : 0.0;
        // A mono input feeds its one sample to both engine inputs with the mono flag set, and only
        // the left output is kept.
        const double r = mono ? l : (i < input[1].size() ? (double) input[1][i] : 0.0);
        double ol = 0.0, orr = 0.0;
        // The caller passes the level in dB as the processor holds it: a single-precision value
        // widened to double.
        engine.DoProcess (l, r, &ol, &orr, rate, levelDb, mono);
        out[0].push_back ((float) ol);
        if (! mono)
            out[1].push_back ((float) orr);
    }
    return out;
}

// Counts every index of a whose float differs bit for bit from b shifted by offsetB; memcmp tells
// -0.0 from 0.0. Indices past the end of b also count. For example, with a of 5 samples, b of 4
// and offsetB 1, indices 3 and 4 always count.
size_t countDifferences (const std::vector<float>& a, const std::vector<float>& b, size_t offsetB = 0)
{
    size_t differences = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i + offsetB >= b.size() || std::memcmp (&a[i], &b[i + offsetB], sizeof (float)) != 0)
            ++differences;
    return differences;
}

// JUCE returns a void var for text that is not JSON, so the tests check isObject before reading
// fields.
juce::var parseJson (const std::string& text)
{
    return juce::JSON::parse (juce::String (text));
}

// Adds to the scratch-folder fixture a listing of its folder, which the refusal and interrupt
// tests compare before and after a run.
class RenderTest : public ScratchFolderTest
{
public:
    RenderTest() : ScratchFolderTest ("orvan-render-test") {}

    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        // Case-sensitive order, so two listings compare equal whatever order the file system
        // returns.
        names.sort (false);
        return names;
    }
};

// One engine comparison: a sample rate, a channel count and a level passed as text to --level.
struct EngineCase
{
    const char* name;
    double rate;
    int channels;
    const char* level;
};

// Lets gtest print only the case's name when a parameterised test fails.
void PrintTo (const EngineCase& c, std::ostream* os) { *os << c.name; }

class RenderMatchesEngine : public RenderTest, public ::testing::WithParamInterface<EngineCase>
{
};

TEST_P (RenderMatchesEngine, RawOutputIsTheEngineAndCompensationShiftsItByTheLatency)
{
    const auto& c = GetParam();
    // 0.8 s of music, or 35280 frames at 44.1 kHz, written as float WAV so that no integer
    // rounding comes between the file and the engine.
    const size_t frames = (size_t) (c.rate * 0.8);
    const auto input = music (c.rate, frames, c.channels);
    writeSound (dir.getChildFile ("in.wav"), input, c.rate, 32, true);

    // --keep-latency leaves the lookahead's delay in the file; the second run, without it, takes
    // the delay out.
    const auto raw = run ({ "--level", c.level, "--keep-latency", "--float", "--json", path ("in.wav"), path ("raw.wav") });
    ASSERT_EQ (raw.status, 0) << raw.err;
    const auto compensated = run ({ "--level", c.level, "--float", "--json", path ("in.wav"), path ("comp.wav") });
    ASSERT_EQ (compensated.status, 0) << compensated.err;

    const auto report = parseJson (raw.out);
    const double level = report["level_db"];
    const int latency = report["latency_samples"];
    EXPECT_EQ (latency, OrvanAudioProcessor::lookaheadFor (c.rate));
    // A cast to float that changes nothing shows the reported level is exactly a single-precision
    // value.
    EXPECT_EQ ((double) (float) level, level) << "the level is the parameter's single-precision value";
    EXPECT_NEAR (level, std::stod (c.level), 0.005);

    // latency frames of silence are appended, so the expected output still has data at the shifted
    // positions the compensated file is compared against.
    const auto expected = engineOutput (input, c.rate, level, (size_t) latency);
    const auto rawOut = readSound (dir.getChildFile ("raw.wav"));
    const auto compOut = readSound (dir.getChildFile ("comp.wav"));
    ASSERT_EQ (rawOut.samples.size(), (size_t) c.channels);
    ASSERT_EQ (compOut.samples.size(), (size_t) c.channels);

    for (size_t ch = 0; ch < (size_t) c.channels; ++ch)
    {
        // Both files keep the input's length. The raw file is the first frames of the engine
        // output, and the compensated one is the frames after the delay.
        ASSERT_EQ (rawOut.samples[ch].size(), frames);
        ASSERT_EQ (compOut.samples[ch].size(), frames);
        EXPECT_EQ (countDifferences (rawOut.samples[ch], expected[ch]), 0u) << "channel " << ch;
        // Compensated: the same engine output, read `latency` frames later, to the input's length.
        EXPECT_EQ (countDifferences (compOut.samples[ch], expected[ch], (size_t) latency), 0u) << "channel " << ch;
        // The raw file starts with the lookahead's silence.
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (rawOut.samples[ch][(size_t) i], 0.0f);
    }
}

// Test names come from each case's name field; the cases vary the rate, the channel count and the
// level.
INSTANTIATE_TEST_SUITE_P (Files, RenderMatchesEngine,
                          ::testing::Values (EngineCase { "stereo_44k1", 44100.0, 2, "-1.0" },
                                             EngineCase { "mono_48k", 48000.0, 1, "-3.456" },
                                             EngineCase { "stereo_96k_default", 96000.0, 2, "-0.1" }),
                          [] (const auto& p) { return std::string (p.param.name); });

// One pass-through case: the container by extension, bit depth, sample type, channel count and
// rate.
struct FormatCase
{
    const char* name;
    const char* extension;
    int bits;
    bool isFloat;
    int channels;
    double rate;
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

class RenderOff : public RenderTest, public ::testing::WithParamInterface<FormatCase>
{
};

// Switched off, the processor passes the audio untouched and undelayed, so the file comes
// back with exactly the stored values, in its own format and depth.
TEST_P (RenderOff, ReturnsTheInputUnchangedInItsOwnFormat)
{
    const auto& c = GetParam();
    // Integer inputs peak at 0.9, so writeSound's clamp never bites. The float input peaks at 2.0,
    // so samples past full scale must pass through unchanged.
    const auto input = music (c.rate, (size_t) (c.rate * 0.5), c.channels, c.isFloat ? 2.0 : 0.9);
    const auto inName = std::string ("in.") + c.extension, outName = std::string ("out.") + c.extension;
    writeSound (dir.getChildFile (inName), input, c.rate, c.bits, c.isFloat);

    const auto r = run ({ "--off", path (inName.c_str()), path (outName.c_str()) });
    ASSERT_EQ (r.status, 0) << r.err;

    // The input is read back from its file rather than taken from `input`, because the stored
    // integers are what the output must reproduce.
    const auto in = readSound (dir.getChildFile (inName));
    const auto out = readSound (dir.getChildFile (outName));
    EXPECT_EQ (out.format, in.format);
    EXPECT_EQ (out.rate, in.rate);
    EXPECT_EQ (out.bits, in.bits);
    EXPECT_EQ (out.isFloat, in.isFloat);
    // Compared through the integer read, so a change of even one step in any sample fails.
    ASSERT_EQ (out.stored.size(), in.stored.size());
    for (size_t ch = 0; ch < in.stored.size(); ++ch)
        EXPECT_EQ (out.stored[ch], in.stored[ch]) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (Formats, RenderOff,
                          ::testing::Values (FormatCase { "wav16_stereo", "wav", 16, false, 2, 44100.0 },
                                             FormatCase { "wav24_mono", "wav", 24, false, 1, 48000.0 },
                                             FormatCase { "wav8_stereo", "wav", 8, false, 2, 22050.0 },
                                             FormatCase { "wav_float_overs", "wav", 32, true, 2, 88200.0 },
                                             FormatCase { "aiff16_stereo", "aiff", 16, false, 2, 44100.0 },
                                             FormatCase { "aiff24_mono", "aiff", 24, false, 1, 96000.0 },
                                             FormatCase { "flac16_stereo", "flac", 16, false, 2, 44100.0 },
                                             FormatCase { "flac24_mono", "flac", 24, false, 1, 48000.0 }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RenderTest, LimitedFileKeepsTheFormatUnlessFloatIsAsked)
{
    // 30000 frames written as 24-bit AIFF; the 0.95 peak keeps the written input inside full
    // scale.
    const auto input = music (44100.0, 30000, 2, 0.95);
    writeSound (dir.getChildFile ("in.aiff"), input, 44100.0, 24, false);

    ASSERT_EQ (run ({ "--level", "-2", path ("in.aiff"), path ("same.aiff") }).status, 0);
    const auto same = readSound (dir.getChildFile ("same.aiff"));
    // Without --float, the output keeps the input's container, depth and integer type even though
    // limiting changed the audio.
    EXPECT_EQ (same.format, "AIFF file");
    EXPECT_EQ (same.bits, 24);
    EXPECT_FALSE (same.isFloat);
    EXPECT_EQ (same.samples[0].size(), 30000u);

    // The output's name picks the container; --float the sample type.
    ASSERT_EQ (run ({ "--float", path ("in.aiff"), path ("float.wav") }).status, 0);
    const auto asFloat = readSound (dir.getChildFile ("float.wav"));
    EXPECT_EQ (asFloat.format, "WAV file");
    EXPECT_TRUE (asFloat.isFloat);
    EXPECT_EQ (asFloat.bits, 32);

    // Integer output is the float result rounded to the nearest step, not truncated.
    ASSERT_EQ (run ({ "--float", "--level", "-2", path ("in.aiff"), path ("ref.wav") }).status, 0);
    // A float render of the same input at the same level is the reference for the rounding check
    // below.
    const auto reference = readSound (dir.getChildFile ("ref.wav"));
    // Each stored 24-bit value must equal the reference sample times 2^23, rounded to nearest,
    // then times 256 for left alignment. For example, 0.1 gives 838860.8, which rounds to 838861
    // and is stored as 214748416. Only channel 0 is checked.
    for (size_t i = 0; i < 30000; ++i)
        ASSERT_EQ (same.stored[0][i], (int) ((juce::int64) std::nearbyint ((double) reference.samples[0][i] * 8388608.0) * 256))
            << "frame " << i;
}

TEST_F (RenderTest, BlockSizeDoesNotChangeTheFile)
{
    // 50000 frames of float input. Each block size, including 1 and the non-power-of-two 1323,
    // must give a byte-identical file.
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 50000, 2), 44100.0, 32, true);
    juce::MemoryBlock first;
    for (const char* block : { "1", "64", "512", "4096", "1323" })
    {
        const auto out = std::string ("out-") + block + ".wav";
        ASSERT_EQ (run ({ "--block", block, path ("in.wav"), path (out.c_str()) }).status, 0);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (dir.getChildFile (out).loadFileAsData (bytes));
        // The first iteration stores its bytes, and every later iteration is compared with them.
        if (first.isEmpty())
            first = bytes;
        else
            EXPECT_TRUE (bytes == first) << "block size " << block;
    }
}

TEST_F (RenderTest, JsonReportIsOneLineWithTheFigures)
{
    const double rate = 48000.0;
    // Stereo music at a 2.0 peak at 48 kHz, so the limiter has work to do.
    const auto input = music (rate, 40000, 2, 2.0);
    writeSound (dir.getChildFile ("in.wav"), input, rate, 32, true);
    const auto r = run ({ "--json", "--level", "-1.5", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    // On success with --json, standard error stays empty and standard output is exactly one line.
    EXPECT_TRUE (r.err.empty());
    ASSERT_EQ (std::count (r.out.begin(), r.out.end(), '\n'), 1);

    const auto report = parseJson (r.out);
    ASSERT_TRUE (report.isObject()) << r.out;
    // Peak over all channels in dBFS; channels that are all zeros would give log10(0), which is
    // minus infinity.
    const auto peakOf = [] (const Channels& c)
    {
        float peak = 0.0f;
        for (auto& channel : c)
            for (float v : channel)
                peak = std::max (peak, std::fabs (v));
        return 20.0 * std::log10 ((double) peak);
    };
    const auto output = readSound (dir.getChildFile ("out.wav"));
    // The reported peaks are checked against peaks computed here from the samples, within a
    // thousandth of a dB.
    const double inSample = report["input"]["sample_peak_dbfs"], inTrue = report["input"]["true_peak_dbtp"];
    const double outSample = report["output"]["sample_peak_dbfs"], outTrue = report["output"]["true_peak_dbtp"];
    EXPECT_NEAR (inSample, peakOf (input), 1.0e-3);
    EXPECT_NEAR (outSample, peakOf (output.samples), 1.0e-3);
    // True peak also looks between samples, so it cannot read below the sample peak.
    EXPECT_GE (inTrue, inSample);
    EXPECT_GE (outTrue, outSample);
    // Music peaking at 2.0 against a -1.5 dB level must have been cut by more than 3 dB somewhere.
    EXPECT_GT ((double) report["max_gain_reduction_db"], 3.0);
    // -1.5 is exact in single precision, so the report must carry exactly that value.
    EXPECT_EQ ((double) report["level_db"], (double) -1.5f);
    // 1440 frames at 48 kHz is 30 ms of lookahead.
    EXPECT_EQ ((int) report["latency_samples"], 1440);
    EXPECT_EQ ((int) report["frames"], 40000);
    EXPECT_GT ((double) report["realtime_factor"], 0.0);

    // 17 significant digits carry the single-precision level exactly.
    EXPECT_NE (r.out.find ("\"level_db\":-1.5,"), std::string::npos);
}

TEST_F (RenderTest, SilentFileReportsMinusInfinityAsNull)
{
    // 4000 zero frames written as 16-bit stereo.
    writeSound (dir.getChildFile ("in.wav"), Channels (2, std::vector<float> (4000, 0.0f)), 44100.0, 16, false);
    const auto r = run ({ "--json", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    ASSERT_TRUE (report.isObject()) << r.out;
    // A peak of minus infinity has no JSON number, so it must come out as null, which juce::JSON
    // reads back as a void var.
    EXPECT_TRUE (report["input"]["sample_peak_dbfs"].isVoid());
    // With nothing to limit, the gain reduction is exactly zero.
    EXPECT_EQ ((double) report["max_gain_reduction_db"], 0.0);
}

TEST_F (RenderTest, PlotIsAPictureOfTheRender)
{
    // One second of FLAC at a 0.99 peak; the picture's path is given before the input and output.
    writeSound (dir.getChildFile ("in.flac"), music (44100.0, 44100, 2, 0.99), 44100.0, 16, false);
    const auto r = run ({ "--plot", path ("plot.png"), path ("in.flac"), path ("out.flac") });
    ASSERT_EQ (r.status, 0) << r.err;
    // The text report names the picture it wrote.
    EXPECT_NE (r.out.find ("plot.png"), std::string::npos);

    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("plot.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 900);
    // Amber output envelope in the waveform panel, somewhere along its middle row.
    bool amber = false;
    // Scans row 330 from x 100 to 1499 and stops at the first pixel that is strongly red, fairly
    // green and low in blue.
    for (int x = 100; x < 1500 && ! amber; ++x)
    {
        const auto p = image.getPixelAt (x, 330);
        amber = p.getRed() > 200 && p.getGreen() > 100 && p.getBlue() < 120;
    }
    EXPECT_TRUE (amber);
}

// One refusal: setup builds the argument list inside the fixture, and message is a fragment the
// error line must contain.
struct BadCase
{
    const char* name;
    // Runs inside the test after good.wav and existing.wav exist, so it can name those files or
    // create others in t.dir.
    std::function<std::vector<std::string> (RenderTest&)> setup;
    const char* message;
    int status = 0;   // 0: any failure; 2 where a command line that cannot be used must say so
};

void PrintTo (const BadCase& c, std::ostream* os) { *os << c.name; }

class RenderRefuses : public RenderTest, public ::testing::WithParamInterface<BadCase>
{
};

// Each refusal is one line on standard error, a non-zero status, and no file: neither the
// output, nor a partial one, nor a changed existing one.
TEST_P (RenderRefuses, WithOneClearLineAndNoFile)
{
    // Every case starts with a 2000-frame 16-bit good.wav and an existing.wav holding text that
    // must survive the run.
    const auto& c = GetParam();
    writeSound (dir.getChildFile ("good.wav"), music (44100.0, 2000, 2, 0.9), 44100.0, 16, false);
    dir.getChildFile ("existing.wav").replaceWithText ("keep me");
    const auto args = c.setup (*this);
    // Taken after setup, so folders and links a case makes belong to the baseline; any file the
    // run adds, partial or not, breaks the comparison.
    const auto before = listing();

    const auto r = run (args);
    EXPECT_NE (r.status, 0);
    // Cases that set status 2 also pin the exact code; 0 accepts any failure.
    if (c.status != 0)
    {
        EXPECT_EQ (r.status, c.status);
    }
    EXPECT_TRUE (r.out.empty()) << r.out;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // rfind from position 0 is a prefix test: the line must start with the tool's name.
    EXPECT_EQ (r.err.rfind ("orvan-render: ", 0), 0u) << r.err;
    EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
    EXPECT_EQ (listing(), before);
    EXPECT_EQ (dir.getChildFile ("existing.wav").loadFileAsString(), "keep me");
}

std::vector<BadCase> badCases()
{
    // Builds a setup that creates the named input with `make`, then passes `extra`, that input and
    // out.wav. The captures are copies because the setup runs later, once per test.
    const auto withFile = [] (const char* name, std::function<void (const juce::File&)> make, std::vector<std::string> extra = {})
    {
        return [=] (RenderTest& t)
        {
            make (t.dir.getChildFile (name));
            auto args = extra;
            args.push_back (t.dir.getChildFile (name).getFullPathName().toStdString());
            args.push_back (t.dir.getChildFile ("out.wav").getFullPathName().toStdString());
            return args;
        };
    };
    // A setup that renders good.wav with the given options into `output`, which is out.wav unless
    // named.
    const auto good = [] (std::vector<std::string> before, const char* output = "out.wav")
    {
        return [=] (RenderTest& t)
        {
            auto args = before;
            args.push_back (t.dir.getChildFile ("good.wav").getFullPathName().toStdString());
            args.push_back (t.dir.getChildFile (output).getFullPathName().toStdString());
            return args;
        };
    };
    // Writes `frames` samples of constant 0.25 at 16 bits; a frame count of 0 gives a file with no
    // audio.
    const auto tone = [] (double rate, int channels, int frames)
    {
        return [=] (const juce::File& f) { writeSound (f, Channels ((size_t) channels, std::vector<float> ((size_t) frames, 0.25f)), rate, 16, false); };
    };

    // Cases carrying 2 require that exact status, and the rest accept any non-zero status. Several
    // cases target one check each, such as the output reaching the input by another spelling or
    // through a link.
    return {
        { "missing_input", withFile ("nothing.wav", [] (const juce::File&) {}), "no such file" },
        { "input_is_a_folder", withFile ("folder.wav", [] (const juce::File& f) { f.createDirectory(); }), "is a folder" },
        { "not_a_sound_file", withFile ("text.wav", [] (const juce::File& f) { f.replaceWithText ("not audio at all\n"); }), "not a WAV, AIFF or FLAC" },
        { "empty_sound_file", withFile ("empty.wav", tone (44100.0, 2, 0)), "holds no audio" },
        { "rate_below_100_hz", withFile ("slow.wav", tone (99.0, 1, 500)), "below the 100 Hz" },
        { "three_channels", withFile ("three.wav", tone (44100.0, 3, 500)), "has 3 channels" },
        { "float_into_aiff",
          [] (RenderTest& t) { return std::vector<std::string> { "--float", t.path ("good.wav"), t.path ("out.aiff") }; },
          "cannot hold 32-bit float" },
        { "output_is_the_input", good ({}, "good.wav"), "is the input file" },
        { "output_is_the_input_by_another_path",
          [] (RenderTest& t)
          {
              // /./sub/.. resolves to dir itself, so the output names good.wav by another
              // spelling; sub must exist for that path to resolve.
              t.dir.getChildFile ("sub").createDirectory();
              return std::vector<std::string> { t.path ("good.wav"), t.dir.getFullPathName().toStdString() + "/./sub/../good.wav" };
          },
          "is the input file" },
        { "output_is_a_link_to_the_input",
          [] (RenderTest& t)
          {
              // Makes link.wav a symbolic link to good.wav, so the output reaches the input
              // through the link.
              t.dir.getChildFile ("good.wav").createSymbolicLink (t.dir.getChildFile ("link.wav"), true);
              return std::vector<std::string> { t.path ("good.wav"), t.path ("link.wav") };
          },
          "is the input file" },
        { "output_is_a_folder", [] (RenderTest& t) { t.dir.getChildFile ("outdir").createDirectory(); return std::vector<std::string> { t.path ("good.wav"), t.path ("outdir") }; }, "is a folder" },
        { "output_folder_missing", good ({}, "no/such/dir/out.wav"), "folder does not exist" },
        { "bad_input_keeps_existing_output",
          [] (RenderTest& t) { return std::vector<std::string> { t.path ("nothing.wav"), t.path ("existing.wav") }; },
          "no such file" },
        { "plot_not_a_png", [] (RenderTest& t) { return std::vector<std::string> { "--plot", t.path ("existing.wav"), t.path ("good.wav"), t.path ("out.wav") }; }, "does not end in .png", 2 },
        { "plot_is_the_input", [] (RenderTest& t) { return std::vector<std::string> { "--plot", t.path ("good.png"), t.path ("good.png"), t.path ("out.wav") }; }, "is the INPUT file; give the picture its own name", 2 },
        { "level_above_range", good ({ "--level", "0.5" }), "outside the range -6.0 to 0.0 dB", 2 },
        { "level_below_range", good ({ "--level", "-6.01" }), "outside the range" },
        { "level_not_a_number", good ({ "--level", "loud" }), "not a number" },
        { "level_with_trailing_text", good ({ "--level", "-1dB" }), "not a number" },
        { "level_nan", good ({ "--level", "nan" }), "not a number" },
        { "level_without_value", [] (RenderTest& t) { return std::vector<std::string> { t.path ("good.wav"), t.path ("out.wav"), "--level" }; }, "needs a value" },
        { "block_zero", good ({ "--block", "0" }), "not a block size" },
        { "block_fraction", good ({ "--block", "1.5" }), "not a block size" },
        { "unknown_option", good ({ "--loud" }), "unknown option", 2 },
        { "flag_with_value", good ({ "--off=yes" }), "takes no value" },
        { "one_file_only", [] (RenderTest& t) { return std::vector<std::string> { t.path ("good.wav") }; }, "needs an INPUT and an OUTPUT" },
        { "three_files", [] (RenderTest& t) { return std::vector<std::string> { t.path ("good.wav"), t.path ("a.wav"), t.path ("b.wav") }; }, "one too many" },
        { "unsupported_extension", good ({}, "out.mp3"), "'.mp3' is not a supported extension; name the output .wav, .aiff, .aif or .flac", 2 },
        { "no_extension", good ({}, "out"), "has no extension", 2 },
        { "gain_above_range", good ({ "--gain", "24.5" }), "outside the range -24 to +24 dB" },
        { "gain_below_range", good ({ "--gain=-30" }), "outside the range -24 to +24 dB" },
        { "gain_not_a_number", good ({ "--gain", "+3dB" }), "not a number" },
        { "loudness_not_a_number", good ({ "--loudness", "loud" }), "not a loudness in LUFS" },
        { "loudness_positive", good ({ "--loudness", "3" }), "outside the range -60 to 0 LUFS" },
        { "loudness_and_gain", good ({ "--loudness", "-14", "--gain", "2" }), "not both" },
        { "loudness_when_off", good ({ "--loudness", "-14", "--off" }), "cannot be used with --off" },
        { "loudness_of_silence",
          withFile ("silent.wav", [] (const juce::File& f) { writeSound (f, Channels (2, std::vector<float> (44100, 0.0f)), 44100.0, 16, false); },
                    { "--loudness", "-14" }),
          "too short or too quiet to measure its loudness" },
        { "loudness_too_short", withFile ("short.wav", tone (44100.0, 2, 8000), { "--loudness", "-14" }), "too short or too quiet" },
        { "empty_standard_input", [] (RenderTest& t) { return std::vector<std::string> { "-", t.path ("out.wav") }; }, "standard input: empty" },
        { "empty_standard_input_to_output", [] (RenderTest&) { return std::vector<std::string> { "-", "-" }; }, "standard input: empty" },
        { "output_dir_missing",
          [] (RenderTest& t) { return std::vector<std::string> { "--output-dir", t.path ("nowhere"), t.path ("good.wav") }; },
          "the folder does not exist" },
        { "output_dir_is_a_file",
          [] (RenderTest& t) { return std::vector<std::string> { "--output-dir", t.path ("existing.wav"), t.path ("good.wav") }; },
          "is a file, not a folder" },
        { "output_dir_without_inputs", [] (RenderTest& t) { return std::vector<std::string> { "--output-dir", t.dir.getFullPathName().toStdString() }; }, "at least one INPUT" },
        { "output_name_with_folder",
          [] (RenderTest& t) { return std::vector<std::string> { "--output-dir", t.dir.getFullPathName().toStdString(), "--output-name", "x/{name}.wav", t.path ("good.wav") }; },
          "is not a file name" },
        { "output_name_unsupported",
          [] (RenderTest& t) { return std::vector<std::string> { "--output-dir", t.dir.getFullPathName().toStdString(), "--output-name", "{name}.mp3", t.path ("good.wav") }; },
          "does not end in .wav", 2 },
        { "batch_outputs_collide",
          [] (RenderTest& t)
          {
              // A copy of good.wav in sub gives two inputs of one name. With {name}-x.wav, both
              // map to the same file in dir, reached through sub/..
              t.dir.getChildFile ("sub").createDirectory();
              t.dir.getChildFile ("good.wav").copyFileTo (t.dir.getChildFile ("sub/good.wav"));
              return std::vector<std::string> { "--output-dir", t.path ("sub/.."), "--output-name", "{name}-x.wav", t.path ("good.wav"), t.path ("sub/good.wav") };
          },
          "would both be written here" },
        { "batch_from_standard_input",
          [] (RenderTest& t) { return std::vector<std::string> { "--output-dir", t.dir.getFullPathName().toStdString(), "-" }; },
          "cannot be part of a batch" },
        { "jobs_zero", [] (RenderTest& t) { return std::vector<std::string> { "-j", "0", "--output-dir", t.dir.getFullPathName().toStdString(), t.path ("good.wav") }; }, "not a number of jobs" },
        { "jobs_without_batch", good ({ "-j4" }), "use it with --output-dir" },
        { "plot_in_a_batch",
          [] (RenderTest& t) { return std::vector<std::string> { "--plot", t.path ("p.png"), "--output-dir", t.dir.getFullPathName().toStdString(), t.path ("good.wav") }; },
          "cannot be used with --output-dir" },
        { "true_peak_and_level", good ({ "--true-peak", "-1", "--level", "-2" }), "give --level or --true-peak, not both", 2 },
        { "true_peak_when_off", good ({ "--true-peak", "-1", "--off" }), "--true-peak needs the limiter on; it cannot be used with --off", 2 },
        { "target_and_gain", good ({ "--target", "streaming", "--gain", "3" }), "--target streaming chooses the gain itself; give --gain or --target streaming, not both", 2 },
        { "true_peak_not_a_number", good ({ "--true-peak", "low" }), "not a true peak in dBTP", 2 },
        { "target_unknown", good ({ "--target", "radio" }), "'radio' is not a known target (--target list shows them)", 2 },
        { "album_without_batch", good ({ "--album", "--loudness", "-14" }), "use it with --output-dir", 2 },
        { "album_without_target",
          [] (RenderTest& t) { return std::vector<std::string> { "--album", "--output-dir", t.dir.getFullPathName().toStdString(), t.path ("good.wav") }; },
          "give it --loudness, --true-peak or --target", 2 },
    };
}

// badCases runs when the suite is registered; each case's setup runs later, inside its own test.
INSTANTIATE_TEST_SUITE_P (BadInput, RenderRefuses, ::testing::ValuesIn (badCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RenderTest, UnreadableInputIsRefused)
{
    // As root, the cleared permissions would not stop the read, so the test is skipped.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    writeSound (dir.getChildFile ("locked.wav"), music (44100.0, 2000, 2, 0.9), 44100.0, 16, false);
    ::chmod (dir.getChildFile ("locked.wav").getFullPathName().toRawUTF8(), 0);
    // The file's mode is 0 here, so reading it must fail before any output file is made.
    const auto r = run ({ path ("locked.wav"), path ("out.wav") });
    EXPECT_NE (r.status, 0);
    EXPECT_NE (r.err.find ("cannot be read"), std::string::npos) << r.err;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
}

// The binary itself: the report on standard output, nothing else on standard error when it
// is not a terminal, and an interrupt that removes the partial file.
class RenderBinary : public RenderTest
{
protected:
    // Forks a child that points its standard streams at the two files and replaces itself with the
    // built binary. argv[0] is the binary's path, and the list ends in null. If exec fails, the
    // child leaves through _exit(127); the parent gets the child's id, or -1 if fork failed.
    pid_t start (const std::vector<std::string>& args, const juce::File& stdoutFile, const juce::File& stderrFile)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            std::freopen (stdoutFile.getFullPathName().toRawUTF8(), "w", stdout);
            std::freopen (stderrFile.getFullPathName().toRawUTF8(), "w", stderr);
            std::vector<char*> argv;
            argv.push_back (const_cast<char*> (ORVAN_RENDER_BINARY));
            for (auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            ::execv (ORVAN_RENDER_BINARY, argv.data());
            ::_exit (127);
        }
        return pid;
    }
};

TEST_F (RenderBinary, PrintsJsonAndExitsCleanly)
{
    // The stream files go to a separate folder so that they never appear in dir's listing.
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 20000, 2), 44100.0, 16, false);
    const pid_t pid = start ({ "--json", path ("in.wav"), path ("out.wav") }, io.getChildFile ("out"), io.getChildFile ("err"));
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // The process must end by exit with status 0, not by a signal.
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    EXPECT_TRUE (parseJson (io.getChildFile ("out").loadFileAsString().toStdString()).isObject());
    // The stderr file is not a terminal, so the binary must write nothing there.
    EXPECT_EQ (io.getChildFile ("err").loadFileAsString(), "");
    io.deleteRecursively();
}

TEST_F (RenderBinary, InterruptRemovesThePartialFileAndKeepsTheOldOne)
{
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    // Long enough, with one-frame blocks, that the render is still running when it is stopped.
    writeSound (dir.getChildFile ("in.wav"), music (48000.0, 48000 * 60, 2), 48000.0, 16, false);
    // A previous output that must come through the interrupt unchanged.
    dir.getChildFile ("out.wav").replaceWithText ("the previous render");

    // One-frame blocks over 60 s of 48 kHz stereo make the render slow enough to catch while it
    // runs.
    const pid_t pid = start ({ "--block", "1", path ("in.wav"), path ("out.wav") }, io.getChildFile ("out"), io.getChildFile ("err"));
    bool partialSeen = false;
    // Polls the folder about once a millisecond, up to 20000 times, until a name ending in
    // .partial shows the render is writing.
    for (int i = 0; i < 20000 && ! partialSeen; ++i)
    {
        for (const auto& name : listing())
            partialSeen = partialSeen || name.endsWith (".partial");
        if (! partialSeen)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_TRUE (partialSeen);
    // A little more time, so the partial file has data in it before the signal.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ::kill (pid, SIGTERM);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // Dying by SIGTERM shows the process was stopped mid-render; a normal exit means the render
    // finished first.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << "the render had already finished";
    // Only the input and the old output remain: the partial file is gone, and no new output has
    // replaced the old one.
    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav" }));
    EXPECT_EQ (dir.getChildFile ("out.wav").loadFileAsString(), "the previous render");
    io.deleteRecursively();
}
} // namespace

namespace
{
// Whatever throws in the middle of a render unwinds through the partial file: one line, a
// failure status, the old output untouched and nothing left beside it.
TEST_F (RenderTest, AnExceptionMidRenderEndsInOneLineAndNoPartialFile)
{
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 44100, 2), 44100.0, 16, false);
    dir.getChildFile ("out.wav").replaceWithText ("the previous render");
    bool thrown = false;
    std::ostringstream out, err;
    // This overload takes a progress callback with the fraction done. The callback throws
    // std::bad_alloc once, the first time the fraction passes one half.
    const int status = orvan::render::runCommandLine ({ path ("in.wav"), path ("out.wav") }, out, err,
                                                      [&] (double fraction)
                                                      {
                                                          if (fraction > 0.5 && ! thrown)
                                                          {
                                                              thrown = true;
                                                              throw std::bad_alloc();
                                                          }
                                                      });
    EXPECT_TRUE (thrown);
    // The exception must become status 1 and one fixed line, with the folder left as it was.
    EXPECT_EQ (status, 1);
    EXPECT_EQ (err.str(), "orvan-render: out of memory\n");
    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav" }));
    EXPECT_EQ (dir.getChildFile ("out.wav").loadFileAsString(), "the previous render");
}

// A header claiming an absurd rate asks for lookahead rings of gigabytes. Under a memory
// limit the tool either renders (if the processor falls back to passing audio through) or
// fails with one line; it never aborts and never leaves a partial file.
TEST_F (RenderBinary, AbsurdRateUnderAMemoryLimitNeverAborts)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizer builds skip, because the address-space limit below would fail them whatever the
    // tool does.
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    // A valid 4000-frame 16-bit stereo file, patched below.
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 4000, 2, 0.5), 44100.0, 16, false);
    {
        // The fmt chunk's sample rate and byte rate, as a crafted file would state them.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (dir.getChildFile ("in.wav").loadFileAsData (bytes));
        const auto text = std::string ((const char*) bytes.getData(), bytes.getSize());
        // Finds the fmt chunk's id. The sample rate sits 12 bytes after it and the byte rate 16
        // bytes after it, past the id, the size, the format tag and the channel count.
        const auto fmt = text.find ("fmt ");
        ASSERT_NE (fmt, std::string::npos);
        // A rate of 2100000000 Hz; the byte rate is the uint32 product of the rate and 4, the
        // bytes in one 16-bit stereo frame.
        const juce::uint32 rate = 2100000000u, byteRate = rate * 4u;
        std::memcpy ((char*) bytes.getData() + fmt + 12, &rate, 4);
        std::memcpy ((char*) bytes.getData() + fmt + 16, &byteRate, 4);
        ASSERT_TRUE (dir.getChildFile ("in.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // Forked by hand rather than through start, so that the child can set its memory limit before
    // exec.
    const pid_t pid = ::fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // 1536 << 20 bytes is 1.5 GiB of address space, set as both the soft and hard limit for
        // the child and the program it execs.
        const rlimit limit { (rlim_t) 1536 << 20, (rlim_t) 1536 << 20 };
        ::setrlimit (RLIMIT_AS, &limit);
        std::freopen (io.getChildFile ("out").getFullPathName().toRawUTF8(), "w", stdout);
        std::freopen (io.getChildFile ("err").getFullPathName().toRawUTF8(), "w", stderr);
        const auto in = path ("in.wav"), out = path ("out.wav");
        ::execl (ORVAN_RENDER_BINARY, ORVAN_RENDER_BINARY, in.c_str(), out.c_str(), (char*) nullptr);
        ::_exit (127);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // An ending by signal, such as an abort, fails here; both outcomes below are normal exits.
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    const auto err = io.getChildFile ("err").loadFileAsString().toStdString();
    // A failure must be one prefixed line and leave only the input; a success must leave just the
    // input and the output.
    if (WEXITSTATUS (status) != 0)
    {
        EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ (err.rfind ("orvan-render: ", 0), 0u) << err;
        EXPECT_EQ (listing(), juce::StringArray ({ "in.wav" }));
    }
    else
    {
        EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav" }));
    }
    io.deleteRecursively();
}
} // namespace

namespace
{
using orvan::render::LoudnessMeter;

// The tool's meter, on the stack, fed frame by frame with each frame's channels added before
// endFrame; channel 0 sets the frame count.
orvan::render::Measurement measureChannels (const Channels& c, double rate)
{
    LoudnessMeter meter ((int) c.size(), rate);
    for (size_t i = 0; i < c[0].size(); ++i)
    {
        for (size_t ch = 0; ch < c.size(); ++ch)
            meter.add ((int) ch, c[ch][i]);
        meter.endFrame();
    }
    return meter.result();
}

// The figures come from libebur128; these cases have values known by construction, so a
// meter wired wrongly (a channel dropped, frames misaligned, dB of power taken as
// amplitude) reads off.
TEST (RenderLoudness, KnownSignalsReadTheirKnownValues)
{
    const double rate = 48000.0;
    // The EBU's calibration case: 1 kHz at -23 dBFS in both channels reads -23 LUFS.
    {
        // -23 dBFS as an amplitude is 10^(-23/20), about 0.0708.
        const double amplitude = std::pow (10.0, -23.0 / 20.0);
        // 10 s at 48 kHz; a steady tone should give a loudness range near 0 LU.
        Channels c (2, std::vector<float> ((size_t) rate * 10));
        for (size_t i = 0; i < c[0].size(); ++i)
            c[0][i] = c[1][i] = (float) (amplitude * std::sin (2.0 * M_PI * 1000.0 * (double) i / rate));
        const auto m = measureChannels (c, rate);
        EXPECT_NEAR (m.integratedLufs, -23.0, 0.1);
        EXPECT_NEAR (m.rangeLu, 0.0, 0.1);
        // At 48 samples per cycle, sample 12 lands on the crest, so the sample peak reads the
        // amplitude itself.
        EXPECT_NEAR (m.samplePeakDbfs, -23.0, 0.01);
    }
    // A full-scale quarter-rate sine whose samples fall 45 degrees off its crests: the samples
    // read 3 dB low, the signal between them reaches full scale. Faded in and out, because
    // an abrupt start really does overshoot between the samples.
    for (const double phase : { M_PI / 4.0, M_PI / 2.0 })
    {
        Channels c (1, std::vector<float> ((size_t) rate));
        for (size_t i = 0; i < c[0].size(); ++i)
        {
            // Linear fades of 4800 frames, or 100 ms, at each end, with full level between them.
            const double fade = std::min ({ 1.0, (double) i / 4800.0, (double) (c[0].size() - 1 - i) / 4800.0 });
            // A quarter-rate sine advances π/2 per sample. With phase π/4 the samples are ±0.7071,
            // which reads -3.0103 dBFS; with π/2 they land on the crests and read 0 dBFS.
            c[0][i] = (float) (fade * std::sin (M_PI / 2.0 * (double) i + phase));
        }
        const auto m = measureChannels (c, rate);
        EXPECT_NEAR (m.samplePeakDbfs, phase == M_PI / 4.0 ? -3.0103 : 0.0, 0.1) << "phase " << phase;
        EXPECT_NEAR (m.truePeakDbtp, 0.0, 0.1) << "phase " << phase;
    }
    // Silence and material under one 400 ms gating block have no integrated loudness.
    EXPECT_EQ (measureChannels (Channels (2, std::vector<float> (48000, 0.0f)), rate).integratedLufs, orvan::render::minusInfinity);
    // 9000 frames at 48 kHz is 187.5 ms, less than one 400 ms gating block.
    EXPECT_EQ (measureChannels (music (rate, 9000, 2, 0.5), rate).integratedLufs, orvan::render::minusInfinity);
}

// The report reads the files the tool read and wrote: measured again from the files
// themselves, the figures agree.
TEST_F (RenderTest, ReportMeasuresTheFilesAsWritten)
{
    const double rate = 44100.0;
    // Three seconds at a 1.6 peak, written as 24-bit, which clamps samples past full scale. The
    // input is therefore measured from the file rather than from `input`.
    const auto input = music (rate, 3 * 44100, 2, 1.6);
    writeSound (dir.getChildFile ("in.wav"), input, rate, 24, false);
    const auto r = run ({ "--json", "--level", "-1", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    // Both sides are measured from the samples readSound gets back from disk.
    const auto in = measureChannels (readSound (dir.getChildFile ("in.wav")).samples, rate);
    const auto out = measureChannels (readSound (dir.getChildFile ("out.wav")).samples, rate);
    // Each report section must agree within 1e-4 with the figures remeasured from its file.
    for (const auto& [key, m] : { std::pair<const char*, orvan::render::Measurement> { "input", in }, { "output", out } })
    {
        EXPECT_NEAR ((double) report[key]["integrated_lufs"], m.integratedLufs, 1.0e-4) << key;
        EXPECT_NEAR ((double) report[key]["loudness_range_lu"], m.rangeLu, 1.0e-4) << key;
        EXPECT_NEAR ((double) report[key]["true_peak_dbtp"], m.truePeakDbtp, 1.0e-4) << key;
        EXPECT_NEAR ((double) report[key]["sample_peak_dbfs"], m.samplePeakDbfs, 1.0e-4) << key;
    }
    // The output must measure quieter than the input in integrated loudness.
    EXPECT_LT (out.integratedLufs, in.integratedLufs);

    // Without --json, the text report carries LUFS and dBTP units.
    const auto text = run ({ "--level", "-1", path ("in.wav"), path ("out2.wav") });
    EXPECT_NE (text.out.find ("LUFS"), std::string::npos) << text.out;
    EXPECT_NE (text.out.find ("dBTP"), std::string::npos) << text.out;
}

// Drive is a gain plug-in in front of the limiter: the processor receives each sample
// times the factor, rounded once to single precision, and limits that bit for bit.
TEST_F (RenderTest, GainDrivesTheProcessorAsAGainPlugInBeforeIt)
{
    const double rate = 48000.0;
    const auto input = music (rate, 30000, 2, 0.7);
    writeSound (dir.getChildFile ("in.wav"), input, rate, 32, true);

    for (const char* gainText : { "6", "-7.25", "23.9" })
    {
        // gainFactor must equal pow(10, dB / 20) exactly; for example, 6 dB gives about 1.9953.
        const double factor = orvan::render::gainFactor (std::stod (gainText));
        EXPECT_EQ (factor, std::pow (10.0, std::stod (gainText) / 20.0));
        Channels driven = input;
        // Each sample is multiplied by the factor in double and rounded once to float.
        for (auto& channel : driven)
            for (auto& v : channel)
                v = (float) ((double) v * factor);

        // The delay is kept and the output is float, so the file can match the engine frame for
        // frame with no shift and no integer rounding.
        const auto r = run ({ "--json", "--gain", gainText, "--keep-latency", "--float", path ("in.wav"), path ("out.wav") });
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ ((double) parseJson (r.out)["gain_db"], std::stod (gainText));
        // The default level, the float -0.1f widened to double, with no extra silence because the
        // raw file has the input's length.
        const auto expected = engineOutput (driven, rate, (double) -0.1f, 0);
        const auto out = readSound (dir.getChildFile ("out.wav"));
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (countDifferences (out.samples[ch], expected[ch]), 0u) << gainText << " dB, channel " << ch;

        // Switched off, the driven input itself comes out.
        ASSERT_EQ (run ({ "--off", "--gain", gainText, path ("in.wav"), path ("off.wav") }).status, 0);
        // Switched off, the output must equal the driven input bit for bit.
        const auto off = readSound (dir.getChildFile ("off.wav"));
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (countDifferences (off.samples[ch], driven[ch]), 0u) << gainText << " dB off, channel " << ch;
    }

    // No gain changes no bit.
    ASSERT_EQ (run ({ path ("in.wav"), path ("plain.wav") }).status, 0);
    // A gain of 0 must give a file byte-identical to one rendered with no gain at all.
    ASSERT_EQ (run ({ "--gain", "0", path ("in.wav"), path ("zero.wav") }).status, 0);
    EXPECT_TRUE (dir.getChildFile ("plain.wav").hasIdenticalContentTo (dir.getChildFile ("zero.wav")));
}

// One loudness-target case: material built for a rate, the level, the LUFS target and the refusal
// fragment.
struct TargetCase
{
    const char* name;
    std::function<Channels (double)> signal;
    const char* level;
    double target;
    const char* refusal;   // nullptr: the output must land within 0.1 LU
};

void PrintTo (const TargetCase& c, std::ostream* os) { *os << c.name; }

class RenderLoudnessTarget : public RenderTest, public ::testing::WithParamInterface<TargetCase>
{
};

// Takes the channels by value and returns them scaled, so the caller's copy is left unchanged.
Channels scaled (Channels c, double factor)
{
    for (auto& channel : c)
        for (auto& v : channel)
            v = (float) (v * factor);
    return c;
}

// A burst of noise every second, silent between: little loudness for much peak.
Channels sparse (double rate)
{
    // Four seconds of noise at 0.9, seed 7.
    const auto n = testsignals::noise (0.9, (size_t) (rate * 4), 7);
    Channels c { std::vector<float> (n.left.begin(), n.left.end()), std::vector<float> (n.right.begin(), n.right.end()) };
    // Keeps only frames whose index modulo the rate is at most 5 % of it, which is 0 to 2205 at
    // 44.1 kHz, and zeroes the rest of every second in both channels.
    for (size_t i = 0; i < c[0].size(); ++i)
        if (i % (size_t) rate > (size_t) (rate * 0.05))
            c[0][i] = c[1][i] = 0.0f;
    return c;
}

TEST_P (RenderLoudnessTarget, LandsWithinATenthOfALoudnessUnitOrRefuses)
{
    const auto& c = GetParam();
    const double rate = 44100.0;
    writeSound (dir.getChildFile ("in.wav"), c.signal (rate), rate, 16, false);
    // std::to_string writes six decimals, so -14 becomes "-14.000000".
    const auto target = std::to_string (c.target);
    const auto r = run ({ "--json", "--level", c.level, "--loudness", target, path ("in.wav"), path ("out.wav") });

    // A refusal exits with 1, names the problem and leaves only the input.
    if (c.refusal != nullptr)
    {
        EXPECT_EQ (r.status, 1);
        EXPECT_NE (r.err.find (c.refusal), std::string::npos) << r.err;
        EXPECT_EQ (listing(), juce::StringArray ({ "in.wav" }));
        return;
    }
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    const int renders = report["renders"];
    // At least one render, and at most the search's limit plus the kept render.
    EXPECT_GE (renders, 1);
    // The search's passes, and the kept render that measures everything.
    EXPECT_LE (renders, orvan::render::LoudnessSearch::maximumRenders + 1);
    EXPECT_EQ ((double) report["loudness_target_lufs"], c.target);

    // Measured again from the file as written.
    const auto out = readSound (dir.getChildFile ("out.wav"));
    const auto measured = measureChannels (out.samples, rate);
    // Remeasured from the written 16-bit file, the output must lie within 0.1 LU of the target.
    EXPECT_LT (std::fabs (measured.integratedLufs - c.target), 0.1) << measured.integratedLufs;
    // However hard the search drives the limiter, the ceiling holds (16-bit rounding aside).
    EXPECT_LE (measured.samplePeakDbfs, std::stod (c.level) + 0.01);
    // The report's own output figure must match that remeasurement.
    EXPECT_NEAR ((double) report["output"]["integrated_lufs"], measured.integratedLufs, 1.0e-4);

    // The file is the render at the reported gain.
    const auto gain = juce::String ((double) report["gain_db"], 17).toStdString();
    // 17 significant digits carry the double gain exactly through the command line, so rendering
    // at the reported gain must give an identical file.
    ASSERT_EQ (run ({ "--level", c.level, "--gain", gain, path ("in.wav"), path ("again.wav") }).status, 0);
    EXPECT_TRUE (dir.getChildFile ("out.wav").hasIdenticalContentTo (dir.getChildFile ("again.wav")));
}

// The cases cover dense, sparse, quiet and loud material reaching their targets, and both ways of
// being out of reach: needing more than +24 dB of gain or less than -24 dB.
INSTANTIATE_TEST_SUITE_P (
    Material, RenderLoudnessTarget,
    ::testing::Values (
        TargetCase { "dense_to_streaming", [] (double rate) { return music (rate, (size_t) rate * 4, 2, 0.5); }, "-1.0", -14.0, nullptr },
        TargetCase { "dense_pushed_hard", [] (double rate) { return music (rate, (size_t) rate * 4, 2, 0.5); }, "-0.1", -7.0, nullptr },
        TargetCase { "sparse_to_broadcast", sparse, "-1.0", -23.0, nullptr },
        TargetCase { "sparse_out_of_reach", sparse, "-1.0", -3.0, "needs more than +24 dB of gain" },
        TargetCase { "quiet_raised", [] (double rate) { return scaled (music (rate, (size_t) rate * 4, 2, 0.5), 0.1); }, "-0.1", -16.0, nullptr },
        TargetCase { "quiet_out_of_reach", [] (double rate) { return scaled (music (rate, (size_t) rate * 4, 2, 0.5), 0.02); }, "-0.1", -9.0, "needs more than +24 dB" },
        TargetCase { "loud_brought_down", [] (double rate) { return music (rate, (size_t) rate * 4, 2, 3.0); }, "-0.5", -18.0, nullptr },
        TargetCase { "loud_below_reach", [] (double rate) { return music (rate, (size_t) rate * 4, 2, 3.0); }, "-0.5", -50.0, "needs less than -24 dB" }),
    [] (const auto& p) { return std::string (p.param.name); });

// A search that cannot converge stops at ten renders and says so, whatever the response.
TEST (RenderLoudnessSearch, NeverMoreThanTenRenders)
{
    // findGainForLoudness starts from a measured -20 LUFS and a target; each response maps a gain
    // in dB to the loudness that gain would give.
    std::string error;
    int renders = 0;
    // A response that jumps over the target: no gain lands within the tolerance.
    const auto jumpy = [] (double gainDb, std::string&) -> std::optional<double> { return gainDb < 3.0 ? -20.0 : -10.0; };
    // The jumpy response gives -20 below 3 dB of gain and -10 from 3 dB up, so no gain lands near
    // -14 and the search must stop at 10 renders with an error.
    EXPECT_FALSE (orvan::render::findGainForLoudness (-20.0, -14.0, jumpy, renders, error));
    EXPECT_EQ (renders, 10);
    EXPECT_NE (error.find ("within 10 renders"), std::string::npos) << error;

    // A plain gain (nothing limited) lands on the first render.
    const auto linear = [] (double gainDb, std::string&) -> std::optional<double> { return -20.0 + gainDb; };
    // A linear response reaches -14 at exactly 6 dB, which must be found on the first render.
    const auto gain = orvan::render::findGainForLoudness (-20.0, -14.0, linear, renders, error);
    ASSERT_TRUE (gain);
    EXPECT_EQ (renders, 1);
    EXPECT_NEAR (*gain, 6.0, 1.0e-12);

    // A strongly compressive response still converges inside the bracket.
    const auto squashed = [] (double gainDb, std::string&) -> std::optional<double> { return -20.0 + 12.0 * std::tanh (gainDb / 12.0); };
    // The squashed response saturates at -8. Reaching -9 needs tanh(g/12) = 11/12, so g is about
    // 18.8 dB, still inside the ±24 dB range.
    ASSERT_TRUE (orvan::render::findGainForLoudness (-20.0, -9.0, squashed, renders, error)) << error;
    EXPECT_LE (renders, 10);
}

// A WAV stream in, a WAV stream out: the same bytes as the files give, the report on
// standard error so that standard output carries only the audio.
TEST_F (RenderTest, StandardStreamsCarryWav)
{
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 20000, 2, 1.5), 44100.0, 16, false);
    // The file-to-file render is the reference for the stream output.
    ASSERT_EQ (run ({ path ("in.wav"), path ("file.wav") }).status, 0);

    juce::MemoryBlock inBytes;
    ASSERT_TRUE (dir.getChildFile ("in.wav").loadFileAsData (inBytes));
    std::istringstream in (std::string ((const char*) inBytes.getData(), inBytes.getSize()));
    std::ostringstream out, err;
    // The overload with an input stream reads the WAV from `in`. With audio on standard output,
    // the JSON report goes to standard error.
    ASSERT_EQ (orvan::render::runCommandLine ({ "--json", "-", "-" }, in, out, err), 0) << err.str();
    juce::MemoryBlock fileBytes;
    ASSERT_TRUE (dir.getChildFile ("file.wav").loadFileAsData (fileBytes));
    // The bytes written to the stream must equal the file render's bytes.
    EXPECT_TRUE (juce::MemoryBlock (out.str().data(), out.str().size()) == fileBytes);
    EXPECT_TRUE (parseJson (err.str()).isObject()) << err.str();
    // A run on streams must write nothing into the folder.
    EXPECT_EQ (listing(), juce::StringArray ({ "file.wav", "in.wav" }));

    // Standard input takes WAV only.
    writeSound (dir.getChildFile ("in.aiff"), music (44100.0, 2000, 2, 0.5), 44100.0, 16, false);
    juce::MemoryBlock aiff;
    ASSERT_TRUE (dir.getChildFile ("in.aiff").loadFileAsData (aiff));
    std::istringstream aiffIn (std::string ((const char*) aiff.getData(), aiff.getSize()));
    std::ostringstream none, why;
    // AIFF on standard input is refused with status 1, nothing on output and this exact line.
    EXPECT_EQ (orvan::render::runCommandLine ({ "-", "-" }, aiffIn, none, why), 1);
    EXPECT_TRUE (none.str().empty());
    EXPECT_EQ (why.str(), "orvan-render: standard input: not a WAV stream that can be read\n");
}

// The output's extension picks the container, in any case.
TEST_F (RenderTest, ExtensionPicksTheContainer)
{
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 5000, 2, 0.8), 44100.0, 16, false);
    // Mixed-case extensions, and .aif as well, still choose the container they name.
    for (const auto& [name, format] : { std::pair<const char*, const char*> { "a.WAV", "WAV file" }, { "b.aif", "AIFF file" },
                                        { "c.AIFF", "AIFF file" }, { "d.Flac", "FLAC file" } })
    {
        ASSERT_EQ (run ({ path ("in.wav"), path (name) }).status, 0) << name;
        EXPECT_EQ (readSound (dir.getChildFile (name)).format, format) << name;
    }
}

// makeInputs builds five inputs in dir/in: a stereo WAV, a mono 24-bit FLAC, a text file named
// broken.wav, a 96 kHz AIFF and a float WAV. Their order puts broken.wav at index 2.
class RenderBatch : public RenderTest
{
protected:
    // Inputs of different kinds, one of them broken.
    std::vector<std::string> makeInputs()
    {
        auto in = dir.getChildFile ("in");
        in.createDirectory();
        writeSound (in.getChildFile ("a.wav"), music (44100.0, 40000, 2, 1.8), 44100.0, 16, false);
        writeSound (in.getChildFile ("b.flac"), music (48000.0, 30000, 1, 2.5), 48000.0, 24, false);
        in.getChildFile ("broken.wav").replaceWithText ("not audio");
        writeSound (in.getChildFile ("c.aiff"), music (96000.0, 50000, 2, 1.2), 96000.0, 16, false);
        writeSound (in.getChildFile ("d.wav"), music (44100.0, 60000, 2, 0.4), 44100.0, 32, true);
        std::vector<std::string> paths;
        // Paths are returned in this order, which the batch report must keep.
        for (const char* name : { "a.wav", "b.flac", "broken.wav", "c.aiff", "d.wav" })
            paths.push_back (in.getChildFile (name).getFullPathName().toStdString());
        return paths;
    }
};

TEST_F (RenderBatch, EachFileAsAloneWhateverTheJobsAndAFailureStopsNothing)
{
    const auto inputs = makeInputs();
    std::vector<juce::File> folders;
    // The same batch is run with 1, 3 and 8 jobs, each into its own folder.
    for (const char* jobs : { "1", "3", "8" })
    {
        auto out = dir.getChildFile (juce::String ("out-") + jobs);
        out.createDirectory();
        folders.push_back (out);
        std::vector<std::string> args { "-j", jobs, "--json", "--level", "-2", "--output-dir", out.getFullPathName().toStdString() };
        args.insert (args.end(), inputs.begin(), inputs.end());
        const auto r = run (args);
        // One broken input makes the whole batch exit with 1, yet the other files are still
        // rendered.
        EXPECT_EQ (r.status, 1);
        // The only error line names the broken file by its full path.
        EXPECT_EQ (r.err, "orvan-render: " + inputs[2] + ": not a WAV, AIFF or FLAC file that can be read\n");

        // One JSON object per line, in the order given.
        juce::StringArray lines;
        // The trailing newline is trimmed first, so addLines adds no empty last line.
        lines.addLines (juce::String (r.out).trimEnd());
        ASSERT_EQ (lines.size(), 5) << r.out;
        for (int i = 0; i < 5; ++i)
        {
            const auto line = juce::JSON::parse (lines[i]);
            EXPECT_EQ (line["input_file"].toString().toStdString(), inputs[(size_t) i]);
            // Every line names its input in the order given, and only the broken input's line
            // carries an error.
            EXPECT_EQ (line.hasProperty ("error"), i == 2) << lines[i];
        }

        const auto written = out.findChildFiles (juce::File::findFiles, false, "*");
        // Four files are written: none for the broken input and no partial one.
        EXPECT_EQ (written.size(), 4);
    }

    // Each file is exactly the file a single render makes.
    for (const char* name : { "a.wav", "b.flac", "c.aiff", "d.wav" })
    {
        // A single render of each good input at the same level is the reference for every jobs
        // folder.
        const auto single = dir.getChildFile (juce::String ("single-") + name);
        ASSERT_EQ (run ({ "--level", "-2", dir.getChildFile ("in").getChildFile (name).getFullPathName().toStdString(),
                          single.getFullPathName().toStdString() })
                       .status,
                   0);
        for (const auto& folder : folders)
            EXPECT_TRUE (folder.getChildFile (name).hasIdenticalContentTo (single)) << folder.getFileName() << "/" << name;
    }
}

TEST_F (RenderBatch, TableAndNamePattern)
{
    const auto inputs = makeInputs();
    auto out = dir.getChildFile ("out");
    out.createDirectory();
    // {name} and {ext} come from each input, so a.wav becomes a-limited.wav and b.flac becomes
    // b-limited.flac.
    std::vector<std::string> args { "--output-dir", out.getFullPathName().toStdString(), "--output-name", "{name}-limited.{ext}", "--gain", "3" };
    args.push_back (inputs[0]);
    args.push_back (inputs[1]);
    const auto r = run (args);
    ASSERT_EQ (r.status, 0) << r.err;
    // Without --json, the batch prints a table on standard output and nothing on standard error.
    EXPECT_TRUE (r.err.empty());
    EXPECT_TRUE (out.getChildFile ("a-limited.wav").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("b-limited.flac").existsAsFile());
    EXPECT_NE (r.out.find ("in LUFS"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("ok: a-limited.wav"), std::string::npos) << r.out;
    // The +3 dB gain must appear as +3.00 in the table.
    EXPECT_NE (r.out.find ("+3.00"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("2 of 2 files rendered"), std::string::npos) << r.out;
}

// An interrupted batch leaves the files it finished and no partial one.
TEST_F (RenderBinary, InterruptedBatchLeavesNoPartialFile)
{
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    auto in = dir.getChildFile ("in"), out = dir.getChildFile ("out");
    in.createDirectory();
    out.createDirectory();
    // One-frame blocks and two jobs over four 20 s inputs keep two renders running at once for
    // long enough to interrupt them.
    std::vector<std::string> args { "--block", "1", "-j", "2", "--output-dir", out.getFullPathName().toStdString() };
    for (int i = 0; i < 4; ++i)
    {
        const auto f = in.getChildFile ("f" + juce::String (i) + ".wav");
        writeSound (f, music (48000.0, 48000 * 20, 2), 48000.0, 16, false);
        args.push_back (f.getFullPathName().toStdString());
    }

    const pid_t pid = start (args, io.getChildFile ("out"), io.getChildFile ("err"));
    int partials = 0;
    // Polls until two .partial files exist together, recounting from zero on each pass.
    for (int i = 0; i < 20000 && partials < 2; ++i)
    {
        partials = 0;
        for (const auto& f : out.findChildFiles (juce::File::findFiles, false, "*"))
            partials += f.getFileName().endsWith (".partial") ? 1 : 0;
        if (partials < 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (partials, 2) << "two files written side by side";
    ::kill (pid, SIGINT);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // The process must end by SIGINT, not by exit.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT);
    // After the interrupt, no .partial file may be left in the output folder; finished files may
    // remain.
    for (const auto& f : out.findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_FALSE (f.getFileName().endsWith (".partial")) << f.getFileName();
    io.deleteRecursively();
}
} // namespace

namespace
{
// What the user was told holds: the report says what was done, the version and the targets
// print and exit 0, and a refused batch names advice that works when followed.
TEST_F (RenderTest, VersionAndTargetListPrintAndExitZero)
{
    // --version prints to standard output, writes nothing to standard error and exits with 0.
    const auto version = run ({ "--version" });
    EXPECT_EQ (version.status, 0);
    EXPECT_TRUE (version.err.empty());
    // The plug-in's version, which the host sees, and the tool's are the project's one version.
    EXPECT_EQ (version.out, "orvan-render " JucePlugin_VersionString "\n");

    const auto list = run ({ "--target", "list" });
    EXPECT_EQ (list.status, 0);
    // Every target from deliveryTargets must appear by its name followed by a space, with its
    // loudness and true peak at one decimal.
    for (const auto& target : orvan::render::deliveryTargets())
    {
        char figures[64];
        std::snprintf (figures, sizeof (figures), "%.1f LUFS   %.1f dBTP", target.loudnessLufs, target.truePeakDbtp);
        EXPECT_NE (list.out.find (std::string (target.name) + " "), std::string::npos) << list.out;
        EXPECT_NE (list.out.find (figures), std::string::npos) << target.name << "\n" << list.out;
    }
}

// Switched off, a gain still drives the file: the report says so, and says when the integer
// output cut what went past full scale (a float file keeps it).
TEST_F (RenderTest, OffWithGainSaysWhatWasDone)
{
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 20000, 2, 0.9), 44100.0, 16, false);
    // The options, the output name, a fragment the text report must contain and the clipped flag
    // expected in the JSON report.
    struct Case
    {
        std::vector<std::string> options;
        const char* output;
        const char* said;
        bool clipped;
    };
    // +6 dB on a 0.9-peak input reaches about 1.8, past full scale: the 16-bit WAV cuts it and the
    // float WAV keeps it. -6 dB stays inside full scale.
    for (const auto& c : { Case { { "--off" }, "a.wav", "limiter off: audio passed untouched", false },
                           Case { { "--off", "--gain", "6" }, "b.wav", "limiter off: gain +6.00 dB applied, nothing limited; samples past full scale were clipped by the 16-bit WAV output", true },
                           Case { { "--off", "--gain", "6", "--float" }, "c.wav", "limiter off: gain +6.00 dB applied, nothing limited\n", false },
                           Case { { "--off", "--gain", "-6" }, "d.wav", "limiter off: gain -6.00 dB applied, nothing limited\n", false } })
    {
        auto args = c.options;
        args.push_back (path ("in.wav"));
        args.push_back (path (c.output));
        const auto text = run (args);
        ASSERT_EQ (text.status, 0) << text.err;
        EXPECT_NE (text.out.find (c.said), std::string::npos) << text.out;
        // "untouched" must appear exactly when --off is the only option.
        EXPECT_EQ (text.out.find ("untouched") != std::string::npos, c.options.size() == 1) << text.out;

        // The same options are rerun with --json into json.wav to read the clipped flag.
        args.insert (args.begin(), "--json");
        args.back() = path ("json.wav");
        const auto json = run (args);
        ASSERT_EQ (json.status, 0) << json.err;
        EXPECT_EQ ((bool) parseJson (json.out)["clipped"], c.clipped) << c.output;
    }
}

// Two inputs of one name in different folders: the advice names a pattern, and following it
// renders both; where even their folders share a name, the advice is separate batches.
TEST_F (RenderTest, NameClashAdviceWorksWhenFollowed)
{
    // take.wav is placed in one/a, two/b and three/a; the first two differ in parent folder name,
    // while the first and third share it.
    for (const char* folder : { "one/a", "two/b", "three/a" })
    {
        ASSERT_TRUE (dir.getChildFile (folder).createDirectory());
        writeSound (dir.getChildFile (folder).getChildFile ("take.wav"), music (44100.0, 4000, 2, 0.5), 44100.0, 16, false);
    }
    auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    const auto outDir = out.getFullPathName().toStdString();

    // Two take.wav inputs would collide in one output folder, so the run is refused with status 2
    // and advice.
    const auto clash = run ({ "--output-dir", outDir, path ("one/a/take.wav"), path ("two/b/take.wav") });
    EXPECT_EQ (clash.status, 2);
    const auto quoted = clash.err.find ("--output-name '");
    ASSERT_NE (quoted, std::string::npos) << clash.err;
    // The advised pattern is the text between the quote after --output-name and the next quote.
    const auto start = quoted + std::strlen ("--output-name '");
    const auto pattern = clash.err.substr (start, clash.err.find ('\'', start) - start);

    // Following the advice must render both inputs, as a-take.wav and b-take.wav, with nothing
    // else written.
    const auto followed = run ({ "--output-dir", outDir, "--output-name", pattern, path ("one/a/take.wav"), path ("two/b/take.wav") });
    ASSERT_EQ (followed.status, 0) << followed.err;
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_TRUE (out.getChildFile ("a-take.wav").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("b-take.wav").existsAsFile());

    // When both parents are named a, no pattern can tell them apart, so the advice is separate
    // batches.
    const auto sameFolders = run ({ "--output-dir", outDir, path ("one/a/take.wav"), path ("three/a/take.wav") });
    EXPECT_EQ (sameFolders.status, 2);
    EXPECT_NE (sameFolders.err.find ("render them in separate batches"), std::string::npos) << sameFolders.err;
}
} // namespace

namespace
{
void writeWav (const juce::File& file, const testsignals::Stereo& s, double rate)
{
    // Removed first, since the output stream would otherwise write after the old content.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release(); // the writer owns it now
    // The test signal's double samples are narrowed to float into a two-channel buffer.
    juce::AudioBuffer<float> buffer (2, (int) s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        buffer.setSample (0, (int) i, (float) s.left[i]);
        buffer.setSample (1, (int) i, (float) s.right[i]);
    }
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}
} // namespace

TEST (Ceiling, InTheRenderersCompensatedFileUpToItsLastSample)
{
    // Files that end in the middle of loud half-waves: the renderer flushes the lookahead
    // with silence and takes the delay out, so the file's last half-wave runs into silence.
    const double rate = 44100.0;
    // createTempFile gives an unused name in the temporary folder, which becomes the folder here.
    const auto dir = juce::File::createTempFile ("orvan-ceiling");
    ASSERT_TRUE (dir.createDirectory());
    struct Ending
    {
        testsignals::Stereo sound;
        double levelDb;
    };
    std::vector<Ending> endings;
    // Lengths offset by 17 and 401 frames make the music end at arbitrary points; each ending has
    // its own seed and level.
    endings.push_back ({ testsignals::music (rate, (size_t) (rate * 0.4) + 17, 31, 2.0), -2.0 });
    endings.push_back ({ testsignals::music (rate, (size_t) (rate * 0.3) + 401, 32, 2.0), -3.0 });
    endings.push_back ({ testsignals::noise (1.0, (size_t) (rate * 0.5), 33), -1.0 });
    endings.push_back ({ testsignals::sine (rate, 10.0, 1.0, (size_t) (rate * 0.33)), -1.0 });

    int n = 0;
    for (const auto& ending : endings)
    {
        const auto input = dir.getChildFile ("in" + juce::String (n) + ".wav");
        writeWav (input, ending.sound, rate);

        // renderFile is called directly with the options and a source and destination Path; the
        // string streams fill its stream parameters while both ends here are files.
        orvan::render::Options options;
        orvan::render::Path from, to;
        from.file = input;
        to.file = dir.getChildFile ("out" + juce::String (n) + ".wav");
        // The destination is marked as not being the input.
        to.isInput = false;
        options.levelDb = ending.levelDb;
        options.floatOutput = true;
        std::string error;
        std::istringstream noInput;
        std::ostringstream noOutput;
        const auto report = orvan::render::renderFile (options, from, to, std::nullopt, noInput, noOutput, error);
        ASSERT_TRUE (report.has_value()) << error;
        // Compensation is on by default, so the delay is taken out of the file.
        EXPECT_TRUE (report->compensated);
        // The level's parameter steps hold -2, -3 and -1 exactly enough for 0.01 dB.
        EXPECT_GT (report->input.samplePeakDbfs, ending.levelDb + 0.5) << "ending " << n;
        // The output's sample peak must stay within 0.01 dB of the level, all the way to its last
        // sample.
        EXPECT_LE (report->output.samplePeakDbfs, ending.levelDb + 0.01) << "ending " << n;
        ++n;
    }
    dir.deleteRecursively();
}
