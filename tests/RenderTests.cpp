// orvan-render: the command-line renderer drives the plug-in's processor exactly as a host
// does, so its files must match the engine bit for bit, line up with the input when the
// lookahead is compensated, pass audio untouched when switched off, ignore the block size,
// and refuse bad input with one clear line and no file left behind.

#include "DSP.h"
#include "PluginProcessor.h"
#include "Render.h"
#include "TestSignals.h"
#include "TruePeak.h"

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

// The outcome of one in-process run of the command line: its exit status and everything it wrote
// to each stream.
struct Run
{
    int status = 0;
    std::string out, err;
};

// Runs the renderer's command-line entry in this process, with string streams in place of standard
// output and error, so a test can inspect both texts without starting the binary.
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
    Channels samples;
    std::vector<std::vector<int>> stored;
};

// Leaves every field at its default when no registered format can open the file, so a failed read
// shows up as zero channels rather than a crash.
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
    s.samples.assign ((size_t) channels, std::vector<float> ((size_t) n));
    s.stored.assign ((size_t) channels, std::vector<int> ((size_t) n));
    std::vector<float*> f;
    std::vector<int*> i;
    for (int ch = 0; ch < channels; ++ch)
    {
        f.push_back (s.samples[(size_t) ch].data());
        i.push_back (s.stored[(size_t) ch].data());
    }
    // Reads the same frames twice: first as floats scaled to plus or minus one, then with the
    // float flag off as the integers the file stores, which the format tests compare for
    // exactness.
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
    // The extension picks the container, so the caller's file name decides between WAV, AIFF and
    // FLAC.
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream, rate, (unsigned int) samples.size(), isFloat ? 32 : bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // With zero frames nothing is written and the writer closes a file that holds no audio; the
    // empty_sound_file refusal uses this.
    const int n = (int) samples[0].size();
    if (n == 0)
        return;
    if (isFloat)
    {
        std::vector<const float*> p;
        for (auto& c : samples)
            p.push_back (c.data());
        ASSERT_TRUE (writer->writeFromFloatArrays (p.data(), (int) p.size(), n));
        return;
    }
    // 2 to the power bits minus one is the integer full scale: 32768 at 16 bits. Each sample is
    // rounded, clamped to the range -32768 to 32767, then moved to the top of a 32-bit integer.
    // For example, 0.5 at 16 bits gives 16384, times 65536 gives 1073741824.
    const double scale = std::ldexp (1.0, bits - 1);
    std::vector<std::vector<int>> ints (samples.size(), std::vector<int> ((size_t) n));
    std::vector<const int*> p;
    for (size_t ch = 0; ch < samples.size(); ++ch)
    {
        for (int i = 0; i < n; ++i)
        {
            const double q = juce::jlimit (-scale, scale - 1.0, std::round (samples[ch][(size_t) i] * scale));
            ints[ch][(size_t) i] = (int) ((juce::int64) q * ((juce::int64) 1 << (32 - bits)));
        }
        p.push_back (ints[ch].data());
    }
    // The writer's integer write takes a null-terminated list of channel pointers.
    p.push_back (nullptr);
    ASSERT_TRUE (writer->write (p.data(), n));
}

// Uses the fixed seed 23 each time, so every test gets the same material for a given rate and
// length. A mono result keeps only the left channel.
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
    CDSP engine;
    engine.Reset (OrvanAudioProcessor::lookaheadFor (rate));
    const bool mono = input.size() == 1;
    Channels out (input.size());
    const size_t n = input[0].size() + extraSilence;
    for (size_t i = 0; i < n; ++i)
    {
        const double l = i < input[0].size() ? (double) input[0][i] : 0.0;
        const double r = mono ? l : (i < input[1].size() ? (double) input[1][i] : 0.0);
        double ol = 0.0, orr = 0.0;
        engine.DoProcess (l, r, &ol, &orr, rate, levelDb, mono);
        out[0].push_back ((float) ol);
        if (! mono)
            out[1].push_back ((float) orr);
    }
    return out;
}

// Compares bit patterns rather than values, so a change of sign on zero counts as a difference.
// Any frame of a beyond the end of b (after the offset) also counts, so a short file cannot pass.
size_t countDifferences (const std::vector<float>& a, const std::vector<float>& b, size_t offsetB = 0)
{
    size_t differences = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i + offsetB >= b.size() || std::memcmp (&a[i], &b[i + offsetB], sizeof (float)) != 0)
            ++differences;
    return differences;
}

// ctest runs each case in its own process, side by side: every scratch folder carries the
// process id.
juce::File scratchFolder (const char* name)
{
    // getNonexistentChildFile adds a suffix if a folder of that name is still there from an
    // earlier run.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile (juce::String (name) + "-" + juce::String ((int) ::getpid()), "", false);
}

juce::var parseJson (const std::string& text)
{
    return juce::JSON::parse (juce::String (text));
}

// Each test gets a fresh scratch folder in SetUp; TearDown removes it with everything in it.
class RenderTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        dir = scratchFolder ("orvan-render-test");
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    std::string path (const char* name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }

    // Sorted case-sensitively, so a listing taken before a run and one taken after compare equal
    // regardless of the order the file system returns.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::File dir;
};

struct EngineCase
{
    const char* name;
    double rate;
    int channels;
    const char* level;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo (const EngineCase& c, std::ostream* os) { *os << c.name; }

class RenderMatchesEngine : public RenderTest, public ::testing::WithParamInterface<EngineCase>
{
};

TEST_P (RenderMatchesEngine, RawOutputIsTheEngineAndCompensationShiftsItByTheLatency)
{
    const auto& c = GetParam();
    const size_t frames = (size_t) (c.rate * 0.8);
    const auto input = music (c.rate, frames, c.channels);
    writeSound (dir.getChildFile ("in.wav"), input, c.rate, 32, true);

    // --keep-latency leaves the lookahead delay in the file, while the second run below
    // compensates it; both write float so no rounding hides a difference.
    const auto raw = run ({ "--level", c.level, "--keep-latency", "--float", "--json", path ("in.wav"), path ("raw.wav") });
    ASSERT_EQ (raw.status, 0) << raw.err;
    const auto compensated = run ({ "--level", c.level, "--float", "--json", path ("in.wav"), path ("comp.wav") });
    ASSERT_EQ (compensated.status, 0) << compensated.err;

    const auto report = parseJson (raw.out);
    const double level = report["level_db"];
    const int latency = report["latency_samples"];
    EXPECT_EQ (latency, OrvanAudioProcessor::lookaheadFor (c.rate));
    // A level that survives a round trip through float is the parameter's single-precision value,
    // not the decimal typed on the command line.
    EXPECT_EQ ((double) (float) level, level) << "the level is the parameter's single-precision value";
    EXPECT_NEAR (level, std::stod (c.level), 0.005);

    // The engine's output for the input plus latency frames of silence, frames plus latency
    // samples long. The raw file must equal its first frames and the compensated file its last
    // frames.
    const auto expected = engineOutput (input, c.rate, level, (size_t) latency);
    const auto rawOut = readSound (dir.getChildFile ("raw.wav"));
    const auto compOut = readSound (dir.getChildFile ("comp.wav"));
    ASSERT_EQ (rawOut.samples.size(), (size_t) c.channels);
    ASSERT_EQ (compOut.samples.size(), (size_t) c.channels);

    for (size_t ch = 0; ch < (size_t) c.channels; ++ch)
    {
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

INSTANTIATE_TEST_SUITE_P (Files, RenderMatchesEngine,
                          ::testing::Values (EngineCase { "stereo_44k1", 44100.0, 2, "-1.0" },
                                             EngineCase { "mono_48k", 48000.0, 1, "-3.456" },
                                             EngineCase { "stereo_96k_default", 96000.0, 2, "-0.1" }),
                          [] (const auto& p) { return std::string (p.param.name); });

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
    // Integer inputs peak at 0.9 so the integer writer never clamps them. The float input goes to
    // 2.0, past full scale, to show that off passes such overs through unchanged.
    const auto input = music (c.rate, (size_t) (c.rate * 0.5), c.channels, c.isFloat ? 2.0 : 0.9);
    const auto inName = std::string ("in.") + c.extension, outName = std::string ("out.") + c.extension;
    writeSound (dir.getChildFile (inName), input, c.rate, c.bits, c.isFloat);

    const auto r = run ({ "--off", path (inName.c_str()), path (outName.c_str()) });
    ASSERT_EQ (r.status, 0) << r.err;

    // Compares the stored integers and the file's format, rate and depth, so any rounding or
    // re-encoding on the way through would show.
    const auto in = readSound (dir.getChildFile (inName));
    const auto out = readSound (dir.getChildFile (outName));
    EXPECT_EQ (out.format, in.format);
    EXPECT_EQ (out.rate, in.rate);
    EXPECT_EQ (out.bits, in.bits);
    EXPECT_EQ (out.isFloat, in.isFloat);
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
    const auto input = music (44100.0, 30000, 2, 0.95);
    // A 24-bit AIFF input; the first render names an AIFF output without --float, so it must stay
    // 24-bit integer AIFF.
    writeSound (dir.getChildFile ("in.aiff"), input, 44100.0, 24, false);

    ASSERT_EQ (run ({ "--level", "-2", path ("in.aiff"), path ("same.aiff") }).status, 0);
    const auto same = readSound (dir.getChildFile ("same.aiff"));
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
    const auto reference = readSound (dir.getChildFile ("ref.wav"));
    for (size_t i = 0; i < 30000; ++i)
        ASSERT_EQ (same.stored[0][i], (int) ((juce::int64) std::nearbyint ((double) reference.samples[0][i] * 8388608.0) * 256))
            << "frame " << i;
}

TEST_F (RenderTest, BlockSizeDoesNotChangeTheFile)
{
    // One float input rendered at each block size. Every output's bytes must equal the first,
    // including one-frame blocks and 1323, which divides neither the file length nor a power of
    // two.
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 50000, 2), 44100.0, 32, true);
    juce::MemoryBlock first;
    for (const char* block : { "1", "64", "512", "4096", "1323" })
    {
        const auto out = std::string ("out-") + block + ".wav";
        ASSERT_EQ (run ({ "--block", block, path ("in.wav"), path (out.c_str()) }).status, 0);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (dir.getChildFile (out).loadFileAsData (bytes));
        if (first.isEmpty())
            first = bytes;
        else
            EXPECT_TRUE (bytes == first) << "block size " << block;
    }
}

TEST_F (RenderTest, JsonReportIsOneLineWithTheFigures)
{
    const double rate = 48000.0;
    const auto input = music (rate, 40000, 2, 2.0);
    writeSound (dir.getChildFile ("in.wav"), input, rate, 32, true);
    const auto r = run ({ "--json", "--level", "-1.5", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    // With --json the report alone goes to standard output, as a single line, and standard error
    // stays empty.
    EXPECT_TRUE (r.err.empty());
    ASSERT_EQ (std::count (r.out.begin(), r.out.end(), '\n'), 1);

    const auto report = parseJson (r.out);
    ASSERT_TRUE (report.isObject()) << r.out;
    const auto peakOf = [] (const Channels& c)
    {
        float peak = 0.0f;
        for (auto& channel : c)
            for (float v : channel)
                peak = std::max (peak, std::fabs (v));
        return 20.0 * std::log10 ((double) peak);
    };
    const auto output = readSound (dir.getChildFile ("out.wav"));
    // The report's sample peaks must match peaks measured here from the files. Each true peak,
    // read between the samples, can only be at least as high as its sample peak.
    const double inSample = report["input"]["sample_peak_dbfs"], inTrue = report["input"]["true_peak_dbtp"];
    const double outSample = report["output"]["sample_peak_dbfs"], outTrue = report["output"]["true_peak_dbtp"];
    EXPECT_NEAR (inSample, peakOf (input), 1.0e-3);
    EXPECT_NEAR (outSample, peakOf (output.samples), 1.0e-3);
    EXPECT_GE (inTrue, inSample);
    EXPECT_GE (outTrue, outSample);
    EXPECT_GT ((double) report["max_gain_reduction_db"], 3.0);
    // -1.5 is exact in single precision, so the float parameter value compares equal to the
    // decimal.
    EXPECT_EQ ((double) report["level_db"], (double) -1.5f);
    // 1440 frames is 30 ms at 48 kHz, the processor's lookahead at this rate.
    EXPECT_EQ ((int) report["latency_samples"], 1440);
    EXPECT_EQ ((int) report["frames"], 40000);
    EXPECT_GT ((double) report["realtime_factor"], 0.0);

    // 17 significant digits carry the single-precision level exactly.
    EXPECT_NE (r.out.find ("\"level_db\":-1.5,"), std::string::npos);
}

TEST_F (RenderTest, SilentFileReportsMinusInfinityAsNull)
{
    writeSound (dir.getChildFile ("in.wav"), Channels (2, std::vector<float> (4000, 0.0f)), 44100.0, 16, false);
    const auto r = run ({ "--json", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    ASSERT_TRUE (report.isObject()) << r.out;
    // JSON has no infinity; the report's null for the minus-infinity peak parses to a void var.
    EXPECT_TRUE (report["input"]["sample_peak_dbfs"].isVoid());
    EXPECT_EQ ((double) report["max_gain_reduction_db"], 0.0);
}

TEST_F (RenderTest, PlotIsAPictureOfTheRender)
{
    writeSound (dir.getChildFile ("in.flac"), music (44100.0, 44100, 2, 0.99), 44100.0, 16, false);
    const auto r = run ({ "--plot", path ("plot.png"), path ("in.flac"), path ("out.flac") });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("plot.png"), std::string::npos);

    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("plot.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 900);
    // Amber output envelope in the waveform panel, somewhere along its middle row.
    bool amber = false;
    // Scans the middle row of the waveform panel from x 100 to 1500 for one strongly red,
    // moderately green, low-blue pixel, stopping at the first found.
    for (int x = 100; x < 1500 && ! amber; ++x)
    {
        const auto p = image.getPixelAt (x, 330);
        amber = p.getRed() > 200 && p.getGreen() > 100 && p.getBlue() < 120;
    }
    EXPECT_TRUE (amber);
}

// Each refusal case builds its arguments from the fixture in setup, and message is a fragment that
// must appear in the error line.
struct BadCase
{
    const char* name;
    std::function<std::vector<std::string> (RenderTest&)> setup;
    const char* message;
};

void PrintTo (const BadCase& c, std::ostream* os) { *os << c.name; }

class RenderRefuses : public RenderTest, public ::testing::WithParamInterface<BadCase>
{
};

// Each refusal is one line on standard error, a non-zero status, and no file: neither the
// output, nor a partial one, nor a changed existing one.
TEST_P (RenderRefuses, WithOneClearLineAndNoFile)
{
    const auto& c = GetParam();
    writeSound (dir.getChildFile ("good.wav"), music (44100.0, 2000, 2, 0.9), 44100.0, 16, false);
    dir.getChildFile ("existing.wav").replaceWithText ("keep me");
    const auto args = c.setup (*this);
    // Taken after setup, so folders, links or files that setup creates belong to the state that
    // must survive unchanged.
    const auto before = listing();

    const auto r = run (args);
    EXPECT_NE (r.status, 0);
    EXPECT_TRUE (r.out.empty()) << r.out;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // rfind from position 0 is a starts-with check: the single line must begin with the tool's
    // name.
    EXPECT_EQ (r.err.rfind ("orvan-render: ", 0), 0u) << r.err;
    EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
    EXPECT_EQ (listing(), before);
    EXPECT_EQ (dir.getChildFile ("existing.wav").loadFileAsString(), "keep me");
}

std::vector<BadCase> badCases()
{
    // Creates the named input with make, then passes the extra options, that input, and out.wav as
    // the output.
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
    // Passes the options, then the fixture's good.wav as input and the given name as output.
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
    // Writes a constant 0.25 at 16 bits, so rate, channel count and length are the only things
    // that vary.
    const auto tone = [] (double rate, int channels, int frames)
    {
        return [=] (const juce::File& f) { writeSound (f, Channels ((size_t) channels, std::vector<float> ((size_t) frames, 0.25f)), rate, 16, false); };
    };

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
              t.dir.getChildFile ("sub").createDirectory();
              // Uses ./ and sub/.. to name good.wav by another spelling; the tool must resolve the
              // path before comparing it with the input.
              return std::vector<std::string> { t.path ("good.wav"), t.dir.getFullPathName().toStdString() + "/./sub/../good.wav" };
          },
          "is the input file" },
        { "output_is_a_link_to_the_input",
          [] (RenderTest& t)
          {
              // Creates link.wav pointing at good.wav, overwriting any existing link, so the
              // output names the input through a symbolic link.
              t.dir.getChildFile ("good.wav").createSymbolicLink (t.dir.getChildFile ("link.wav"), true);
              return std::vector<std::string> { t.path ("good.wav"), t.path ("link.wav") };
          },
          "is the input file" },
        { "output_is_a_folder", [] (RenderTest& t) { t.dir.getChildFile ("outdir").createDirectory(); return std::vector<std::string> { t.path ("good.wav"), t.path ("outdir") }; }, "is a folder" },
        { "output_folder_missing", good ({}, "no/such/dir/out.wav"), "folder does not exist" },
        { "bad_input_keeps_existing_output",
          [] (RenderTest& t) { return std::vector<std::string> { t.path ("nothing.wav"), t.path ("existing.wav") }; },
          "no such file" },
        { "plot_is_the_output", [] (RenderTest& t) { return std::vector<std::string> { "--plot", t.path ("out.wav"), t.path ("good.wav"), t.path ("out.wav") }; }, "give the picture its own name" },
        { "level_above_range", good ({ "--level", "0.5" }), "outside the range -6.0 to 0.0 dB" },
        { "level_below_range", good ({ "--level", "-6.01" }), "outside the range" },
        { "level_not_a_number", good ({ "--level", "loud" }), "not a number" },
        { "level_with_trailing_text", good ({ "--level", "-1dB" }), "not a number" },
        { "level_nan", good ({ "--level", "nan" }), "not a number" },
        { "level_without_value", [] (RenderTest& t) { return std::vector<std::string> { t.path ("good.wav"), t.path ("out.wav"), "--level" }; }, "needs a value" },
        { "block_zero", good ({ "--block", "0" }), "not a block size" },
        { "block_fraction", good ({ "--block", "1.5" }), "not a block size" },
        { "unknown_option", good ({ "--loud" }), "unknown option" },
        { "flag_with_value", good ({ "--off=yes" }), "takes no value" },
        { "one_file_only", [] (RenderTest& t) { return std::vector<std::string> { t.path ("good.wav") }; }, "needs an INPUT and an OUTPUT" },
        { "three_files", [] (RenderTest& t) { return std::vector<std::string> { t.path ("good.wav"), t.path ("a.wav"), t.path ("b.wav") }; }, "one too many" },
    };
}

INSTANTIATE_TEST_SUITE_P (BadInput, RenderRefuses, ::testing::ValuesIn (badCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RenderTest, UnreadableInputIsRefused)
{
    // Root ignores file permissions, so the locked file would be readable and the test would not
    // show a refusal.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    writeSound (dir.getChildFile ("locked.wav"), music (44100.0, 2000, 2, 0.9), 44100.0, 16, false);
    ::chmod (dir.getChildFile ("locked.wav").getFullPathName().toRawUTF8(), 0);
    const auto r = run ({ path ("locked.wav"), path ("out.wav") });
    EXPECT_NE (r.status, 0);
    EXPECT_NE (r.err.find ("cannot be read"), std::string::npos) << r.err;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
}

TEST (RenderTruePeak, ReadsThePeaksBetweenTheSamples)
{
    // A quarter-rate sine whose samples fall 45 degrees off its crests reads 3 dB low on
    // samples alone; sampled on its crests both readings agree. Faded in and out, because
    // an abrupt start or end really does overshoot between the samples.
    for (const double phase : { M_PI / 4.0, M_PI / 2.0 })
    {
        // Feeds a quarter-rate sine of amplitude 0.5, whose true peak is 20 log10 0.5, about -6.02
        // dB. At phase pi/4 every sample is 0.5 times sin 45 degrees, about 0.354, or -9.03 dB. At
        // pi/2 the samples hit the crests. The 1200-sample fades at each end avoid real overshoot.
        orvan::render::PeakMeter meter (1);
        for (int i = 0; i < 4800; ++i)
        {
            const double fade = std::min ({ 1.0, i / 1200.0, (4799 - i) / 1200.0 });
            meter.add (0, (float) (0.5 * fade * std::sin (M_PI / 2.0 * i + phase)));
        }
        meter.finish();
        EXPECT_NEAR (orvan::render::toDecibels (meter.truePeak()), -6.0206, 0.01) << "phase " << phase;
        EXPECT_NEAR (orvan::render::toDecibels (meter.samplePeak()), phase == M_PI / 2.0 ? -6.0206 : -9.0309, 0.01);
    }
}

// The binary itself: the report on standard output, nothing else on standard error when it
// is not a terminal, and an interrupt that removes the partial file.
class RenderBinary : public RenderTest
{
protected:
    // In the child, redirects standard output and error to the given files and replaces the
    // process with the renderer binary, argv[0] being its own path. Status 127 means the exec
    // itself failed. The parent gets the pid and must wait for it.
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
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 20000, 2), 44100.0, 16, false);
    const pid_t pid = start ({ "--json", path ("in.wav"), path ("out.wav") }, io.getChildFile ("out"), io.getChildFile ("err"));
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    EXPECT_TRUE (parseJson (io.getChildFile ("out").loadFileAsString().toStdString()).isObject());
    // Standard error here is a file, not a terminal, so nothing may appear on it.
    EXPECT_EQ (io.getChildFile ("err").loadFileAsString(), "");
    io.deleteRecursively();
}

TEST_F (RenderBinary, InterruptRemovesThePartialFileAndKeepsTheOldOne)
{
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    // Long enough, with one-frame blocks, that the render is still running when it is stopped.
    writeSound (dir.getChildFile ("in.wav"), music (48000.0, 48000 * 60, 2), 48000.0, 16, false);
    dir.getChildFile ("out.wav").replaceWithText ("the previous render");

    const pid_t pid = start ({ "--block", "1", path ("in.wav"), path ("out.wav") }, io.getChildFile ("out"), io.getChildFile ("err"));
    bool partialSeen = false;
    // Polls the folder about once a millisecond, up to 20000 times, for a name ending in .partial,
    // then waits 50 ms more before SIGTERM so the interrupt lands mid-write.
    for (int i = 0; i < 20000 && ! partialSeen; ++i)
    {
        for (const auto& name : listing())
            partialSeen = partialSeen || name.endsWith (".partial");
        if (! partialSeen)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_TRUE (partialSeen);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ::kill (pid, SIGTERM);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // If the child exited normally, the render finished before the signal and the test proves
    // nothing.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << "the render had already finished";
    // After the interrupt only the input and the old output may remain, and the old output must
    // still hold its previous text.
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
    // The progress callback throws bad_alloc once, the first time the fraction passes one half, so
    // the failure arrives mid-render with the partial file open.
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
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 4000, 2, 0.5), 44100.0, 16, false);
    {
        // The fmt chunk's sample rate and byte rate, as a crafted file would state them.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (dir.getChildFile ("in.wav").loadFileAsData (bytes));
        // The fmt chunk must start at byte 12, right after the RIFF header, so the sample rate
        // sits at 24 and the byte rate at 28.
        ASSERT_EQ (std::memcmp ((const char*) bytes.getData() + 12, "fmt ", 4), 0);
        const juce::uint32 rate = 4000000000u, byteRate = 4000000000u;
        std::memcpy ((char*) bytes.getData() + 24, &rate, 4);
        std::memcpy ((char*) bytes.getData() + 28, &byteRate, 4);
        ASSERT_TRUE (dir.getChildFile ("in.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    const pid_t pid = ::fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // Caps the child's address space at 1536 MiB, which the rings an absurd rate would ask for
        // cannot fit in.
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
    // A child killed by a signal, an abort among them, fails here; only a normal exit, successful
    // or not, passes.
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    const auto err = io.getChildFile ("err").loadFileAsString().toStdString();
    // A failure must be one line starting with the tool's name and leave only the input. A success
    // leaves the input and the rendered output.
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
