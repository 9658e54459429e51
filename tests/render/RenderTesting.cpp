/*
 * Implements the helpers the renderer's tests share. Test material becomes float channels.
 * writeSound turns those channels into files holding exactly chosen integer or float samples, and
 * readSound reads a file back both as floats and as stored integers. run drives the tool through
 * its library with captured streams, while RenderBinary::start forks the built binary with its
 * streams sent to files. meterOf and libraryFigures measure the same channels twice, once with the
 * tool's own meter and once with libebur128, and RenderTest gives each case a folder that SetUp
 * creates and TearDown removes.
 */
#include "RenderTesting.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace rendertesting
{
Channels channelsOf (const testsignals::Stereo& s, int channels, double factor)
{
    // Sizes the result to `channels` but fills only channel 0 and, when `channels` is 2, channel 1
    // from the right side; any other count leaves the extra channels empty.
    Channels c ((size_t) channels);
    for (size_t i = 0; i < s.size(); ++i)
    {
        c[0].push_back ((float) (s.left[i] * factor));
        if (channels == 2)
            c[1].push_back ((float) (s.right[i] * factor));
    }
    return c;
}

Channels music (double rate, size_t frames, int channels, double peak, uint64_t seed)
{
    // The arguments are reordered for testsignals::music, which takes the seed before the peak.
    return channelsOf (testsignals::music (rate, frames, seed, peak), channels);
}

Run run (const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    Run r;
    r.status = orvan::render::runCommandLine (args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

juce::var parseJson (const std::string& text)
{
    return juce::JSON::parse (juce::String (text));
}

Sound readSound (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Sound s;
    // When no registered format can open the file, the default Sound is returned: an empty format,
    // rate 0 and no channels.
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
    // The same frames are read twice: the float call gives samples normalised to full scale, and
    // the int call gives the values the file stores.
    reader->read (f.data(), channels, 0, n);
    reader->read (i.data(), channels, 0, n, false);
    return s;
}

void writeSound (const juce::File& file, const Channels& samples, double rate, int bits, bool isFloat)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    // Removed first because a FileOutputStream opened on an existing file writes after its old
    // content.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream, rate, (unsigned int) samples.size(), isFloat ? 32 : bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    const int n = (int) samples[0].size();
    // With no frames the writer is only destroyed, which leaves a file with a header and no audio.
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
    const double scale = std::ldexp (1.0, bits - 1);
    std::vector<std::vector<int>> ints (samples.size(), std::vector<int> ((size_t) n));
    std::vector<const int*> p;
    for (size_t ch = 0; ch < samples.size(); ++ch)
    {
        for (int i = 0; i < n; ++i)
        {
            // For 16 bits the scale is 32768: 0.5 rounds to 16384, and 1.0 is clamped to 32767.
            // The value is then moved to the top of a 32-bit word, so 16384 times 65536 gives
            // 1073741824, the left-aligned form the writer takes.
            const double q = juce::jlimit (-scale, scale - 1.0, std::round (samples[ch][(size_t) i] * scale));
            ints[ch][(size_t) i] = (int) ((juce::int64) q * ((juce::int64) 1 << (32 - bits)));
        }
        p.push_back (ints[ch].data());
    }
    // The writer's integer call finds the channel count by the null entry that ends this list.
    p.push_back (nullptr);
    ASSERT_TRUE (writer->write (p.data(), n));
}

std::unique_ptr<orvan::render::LoudnessMeter> meterOf (const Channels& c, double rate)
{
    // Every channel's sample of a frame is added before endFrame closes that frame; channel 0's
    // length sets the frame count.
    auto meter = std::make_unique<orvan::render::LoudnessMeter> ((int) c.size(), rate);
    for (size_t i = 0; i < c[0].size(); ++i)
    {
        for (size_t ch = 0; ch < c.size(); ++ch)
            meter->add ((int) ch, c[ch][i]);
        meter->endFrame();
    }
    return meter;
}

orvan::render::Measurement measureChannels (const Channels& c, double rate)
{
    return meterOf (c, rate)->result();
}

LibraryFigures libraryFigures (const Channels& c, double rate, int modes)
{
    const auto channels = (unsigned int) c.size();
    auto* state = ebur128_init (channels, (unsigned long) rate, modes);
    std::vector<float> interleaved;
    // libebur128 takes frames interleaved, so stereo goes in as L0 R0 L1 R1 and so on.
    for (size_t i = 0; i < c[0].size(); ++i)
        for (auto& channel : c)
            interleaved.push_back (channel[i]);
    ebur128_add_frames_float (state, interleaved.data(), c[0].size());
    LibraryFigures f;
    for (unsigned int ch = 0; ch < channels; ++ch)
    {
        double value = 0.0;
        ebur128_sample_peak (state, ch, &value);
        // Each peak is the largest over all channels, kept as a linear amplitude rather than in
        // dB.
        f.samplePeak = std::max (f.samplePeak, value);
        ebur128_true_peak (state, ch, &value);
        f.truePeak = std::max (f.truePeak, value);
    }
    ebur128_loudness_global (state, &f.integrated);
    // The mask test needs every bit of EBUR128_MODE_LRA; without all of them, range keeps its 0.0.
    if ((modes & EBUR128_MODE_LRA) == EBUR128_MODE_LRA)
        ebur128_loudness_range (state, &f.range);
    ebur128_destroy (&state);
    return f;
}

LibraryFigures libraryFigures (const Channels& c, double rate)
{
    return libraryFigures (c, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
}

juce::File scratchFolder (const char* name)
{
    // The process id keeps apart the names of cases running side by side. getNonexistentChildFile
    // only picks a free name and creates nothing; SetUp creates the folder.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile (juce::String (name) + "-" + juce::String ((int) ::getpid()), "", false);
}

void RenderTest::SetUp()
{
    // A fatal failure here makes gtest skip the test body.
    ASSERT_TRUE (dir.createDirectory());
}

void RenderTest::TearDown()
{
    dir.deleteRecursively();
}

std::string RenderTest::path (const juce::String& name) const
{
    return dir.getChildFile (name).getFullPathName().toStdString();
}

juce::StringArray RenderTest::listing() const
{
    juce::StringArray names;
    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

pid_t RenderBinary::start (const std::vector<std::string>& args, const juce::File& stdoutFile, const juce::File& stderrFile)
{
    // The child sends its streams to the two files before exec, so the binary inherits them.
    // argv[0] is the binary's own path, and the list ends with the null that execv needs.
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
    // The parent gets the child's id, or -1 if fork failed, and must reap the child with waitpid.
    // If exec fails, the child leaves through _exit(127), which skips the test process's exit
    // handlers.
    return pid;
}
} // namespace rendertesting
