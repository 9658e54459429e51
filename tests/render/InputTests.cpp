// orvan-render's input and output files: a header that does not give the audio's true
// length (a stream writer's 0xFFFFFFFF, a zero, a crashed recording's size past the end)
// is read to the real end with one warning, and the render writes exactly the frames the
// input holds; hostile headers are refused with one line; every depth a file comes in is
// written back where the container holds it; float WAVs carry a complete header.

#include "RenderTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace
{
using namespace rendertesting;
using orvan::render::Input;
using orvan::render::Path;
using juce::int64;
using juce::uint32;

constexpr uint32 unstated = 0xFFFFFFFFu;   // the size a writer that cannot seek back leaves

// The integer every fixture stores at (frame, channel), within `bits` bits.
int sampleValue (int64 frame, int channel, int bits)
{
    const int64 range = (int64) 1 << std::min (bits - 1, 20);
    return (int) ((frame * 7919 + channel * 104729) % (2 * range) - range);
}

// Little- and big-endian byte strings, as headers are written.
struct Bytes
{
    std::string data;

    Bytes& text (const char* s) { data.append (s, 4); return *this; }
    Bytes& le (uint32 v, int n) { for (int i = 0; i < n; ++i) data.push_back ((char) (v >> (8 * i))); return *this; }
    Bytes& be (uint32 v, int n) { for (int i = n - 1; i >= 0; --i) data.push_back ((char) (v >> (8 * i))); return *this; }
    Bytes& raw (const std::string& s) { data += s; return *this; }
};

std::string samples (int frames, int channels, int bits, bool bigEndian)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const int v = sampleValue (i, ch, bits);
            const auto stored = bits == 8 && ! bigEndian ? (uint32) (v + 128) : (uint32) v;   // 8-bit WAV is unsigned
            bigEndian ? b.be (stored, bits / 8) : b.le (stored, bits / 8);
        }
    return b.data;
}

struct WavSpec
{
    int channels = 2, bits = 16, frames = 1000;
    std::optional<uint32> dataSize, riffSize;
    std::string before, after;     // chunks around the data chunk
    size_t cut = 0;                // bytes missing at the end
};

std::string wavFile (const WavSpec& s)
{
    const auto audio = samples (s.frames, s.channels, s.bits, false);
    const int frameBytes = s.channels * s.bits / 8;
    Bytes body;
    body.text ("WAVE").text ("fmt ").le (16, 4).le (1, 2).le ((uint32) s.channels, 2).le (44100, 4)
        .le (44100u * (uint32) frameBytes, 4).le ((uint32) frameBytes, 2).le ((uint32) s.bits, 2);
    body.raw (s.before).text ("data").le (s.dataSize.value_or ((uint32) audio.size()), 4).raw (audio);
    if (audio.size() % 2 != 0)
        body.raw (std::string (1, '\0'));
    body.raw (s.after);
    auto file = Bytes().text ("RIFF").le (s.riffSize.value_or ((uint32) body.data.size()), 4).raw (body.data).data;
    return file.substr (0, file.size() - s.cut);
}

struct AiffSpec
{
    int channels = 2, bits = 16, frames = 1000;
    std::optional<uint32> commFrames, ssndSize;
    size_t cut = 0;
};

std::string aiffFile (const AiffSpec& s)
{
    const auto audio = samples (s.frames, s.channels, s.bits, true);
    Bytes body;
    // 44100 Hz as an 80-bit extended float.
    body.text ("AIFF").text ("COMM").be (18, 4).be ((uint32) s.channels, 2).be (s.commFrames.value_or ((uint32) s.frames), 4)
        .be ((uint32) s.bits, 2).be (0x400EAC44, 4).be (0, 4).be (0, 2);
    body.text ("SSND").be (s.ssndSize.value_or ((uint32) audio.size() + 8), 4).be (0, 4).be (0, 4).raw (audio);
    auto file = Bytes().text ("FORM").be ((uint32) body.data.size(), 4).raw (body.data).data;
    return file.substr (0, file.size() - s.cut);
}

// A FLAC of the fixture's samples by the framework's encoder; `statedFrames` overwrites
// STREAMINFO's 36-bit total.
std::string flacFile (int frames, int channels, std::optional<juce::uint64> statedFrames = {}, size_t cut = 0)
{
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::FlacAudioFormat().createWriterFor (stream, 44100.0, (unsigned) channels, 16, {}, 0));
        std::vector<std::vector<int>> data ((size_t) channels, std::vector<int> ((size_t) frames));
        std::vector<const int*> pointers;
        for (int ch = 0; ch < channels; ++ch)
        {
            for (int i = 0; i < frames; ++i)
                data[(size_t) ch][(size_t) i] = sampleValue (i, ch, 16) * 65536;
            pointers.push_back (data[(size_t) ch].data());
        }
        pointers.push_back (nullptr);
        writer->write (pointers.data(), frames);
    }
    std::string file ((const char*) block.getData(), block.getSize());
    if (statedFrames)
    {
        // "fLaC", the block header, then 13 bytes of STREAMINFO before the total's low 36 bits.
        auto* total = reinterpret_cast<unsigned char*> (&file[21]);
        total[0] = (unsigned char) ((total[0] & 0xF0) | ((*statedFrames >> 32) & 0x0F));
        for (int i = 1; i < 5; ++i)
            total[i] = (unsigned char) (*statedFrames >> (8 * (4 - i)));
    }
    return file.substr (0, file.size() - cut);
}


class RenderInput : public RenderTest
{
protected:
    juce::File put (const char* name, const std::string& bytes)
    {
        const auto f = dir.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
        return f;
    }

    std::unique_ptr<Input> open (const std::string& bytes, bool asStream, std::string& error)
    {
        Path path;
        path.isStream = asStream;
        if (! asStream)
            path.file = put ("in.snd", bytes);
        std::istringstream in (asStream ? bytes : std::string());
        return Input::open (path, in, error);
    }
};

struct LengthCase
{
    const char* name;
    std::function<std::string()> bytes;
    int channels, bits;
    int64 frames;            // the frames the bytes really hold
    bool headerGivesNoLength;
    bool isWav;              // also through standard input
};

void PrintTo (const LengthCase& c, std::ostream* os) { *os << c.name; }

class InputLength : public RenderInput, public ::testing::WithParamInterface<LengthCase>
{
};

// The input counts exactly the frames present, reads the stored values, warns when the
// header did not give the length, and a render switched off writes exactly those frames.
TEST_P (InputLength, IsTheFramesPresentAndTheRenderWritesExactlyThem)
{
    const auto& c = GetParam();
    const auto bytes = c.bytes();
    for (bool asStream : { false, true })
    {
        if (asStream && ! c.isWav)
            continue;
        SCOPED_TRACE (asStream ? "standard input" : "file");
        std::string error;
        auto input = open (bytes, asStream, error);
        ASSERT_NE (input, nullptr) << error;
        EXPECT_EQ (input->frames(), c.frames);
        EXPECT_EQ (input->numChannels(), c.channels);
        const auto name = asStream ? std::string ("standard input") : input->path().name();
        EXPECT_EQ (input->warning(), c.headerGivesNoLength
                                         ? name + ": header gives no length; read " + std::to_string (c.frames) + " frames to the end"
                                         : std::string());

        std::vector<std::vector<int>> read ((size_t) c.channels, std::vector<int> ((size_t) c.frames));
        std::vector<int*> pointers;
        for (auto& ch : read)
            pointers.push_back (ch.data());
        ASSERT_TRUE (input->reader().read (pointers.data(), c.channels, 0, (int) c.frames, false));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int64 i = 0; i < c.frames; ++i)
                ASSERT_EQ (read[(size_t) ch][(size_t) i], sampleValue (i, ch, c.bits) * (1 << (32 - c.bits))) << "frame " << i;

        // Switched off, the output is the input's samples, frame for frame.
        std::istringstream in (asStream ? bytes : std::string());
        std::ostringstream out, err;
        const auto source = asStream ? std::string ("-") : input->path().name();
        input.reset();
        ASSERT_EQ (orvan::render::runCommandLine ({ "--off", source, path ("out.wav") }, in, out, err), 0) << err.str();
        const auto sound = readSound (dir.getChildFile ("out.wav"));
        const auto& written = sound.stored;
        ASSERT_EQ (written.size(), (size_t) c.channels);
        ASSERT_EQ ((int64) written[0].size(), c.frames);
        EXPECT_EQ (sound.bits, c.bits);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int64 i = 0; i < c.frames; ++i)
                ASSERT_EQ (written[(size_t) ch][(size_t) i], sampleValue (i, ch, c.bits) * (1 << (32 - c.bits))) << "frame " << i;
    }
}

std::vector<LengthCase> lengthCases()
{
    const auto list = [] (const std::string& s) { return Bytes().text ("LIST").le ((uint32) s.size(), 4).raw (s).data; };
    const int flacFrames = 10000;
    // The framework's reader counts a FLAC's frames itself when STREAMINFO gives no total:
    // the count a cut file must come to.
    const auto framesDecoded = [] (const std::string& bytes)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            juce::FlacAudioFormat().createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), true), true));
        return reader != nullptr ? reader->lengthInSamples : -1;
    };
    const auto cutFlac = flacFile (flacFrames, 2, (juce::uint64) 0, 3000);
    const int64 cutFlacFrames = framesDecoded (cutFlac);

    return {
        { "wav_whole", [] { return wavFile ({}); }, 2, 16, 1000, false, true },
        { "wav_sizes_unstated_as_a_stream_writer_leaves_them", [=] { WavSpec s; s.dataSize = unstated; s.riffSize = unstated; return wavFile (s); }, 2, 16, 1000, true, true },
        { "wav_sizes_zero", [] { WavSpec s; s.dataSize = 0; s.riffSize = 0; return wavFile (s); }, 2, 16, 1000, true, true },
        { "wav_data_size_past_the_end_cut_mid_frame",
          [] { WavSpec s; s.dataSize = 1u << 30; s.cut = 3; return wavFile (s); }, 2, 16, 999, true, true },
        { "wav_stated_size_ignores_a_trailing_chunk", [=] { WavSpec s; s.after = list ("INFOabcd"); return wavFile (s); }, 2, 16, 1000, false, true },
        { "wav_8_bit_mono_unstated", [=] { WavSpec s; s.channels = 1; s.bits = 8; s.frames = 300; s.dataSize = unstated; return wavFile (s); }, 1, 8, 300, true, true },
        { "wav_24_bit_with_a_chunk_before_the_data", [=] { WavSpec s; s.bits = 24; s.before = list ("INFOISFT"); return wavFile (s); }, 2, 24, 1000, false, true },
        { "wav_32_bit_integer", [] { WavSpec s; s.bits = 32; s.channels = 1; return wavFile (s); }, 1, 32, 1000, false, true },
        { "rf64_size_in_its_table", []
          {
              WavSpec s;
              s.dataSize = unstated;
              s.riffSize = unstated;
              auto file = wavFile (s).replace (0, 4, "RF64");
              const auto table = Bytes().text ("ds64").le (28, 4).le (0, 4).le (0, 4).le (4000, 4).le (0, 4).le (1000, 4).le (0, 4).le (0, 4);
              return file.insert (12, table.data);
          },
          2, 16, 1000, false, true },
        { "aiff_whole", [] { return aiffFile ({}); }, 2, 16, 1000, false, false },
        { "aiff_ssnd_size_past_the_end_but_comm_backed", [] { AiffSpec s; s.ssndSize = 1u << 30; return aiffFile (s); }, 2, 16, 1000, false, false },
        { "aiff_comm_frames_past_the_end", [] { AiffSpec s; s.commFrames = 1u << 31; s.ssndSize = unstated; s.cut = 5; return aiffFile (s); }, 2, 16, 998, true, false },
        { "aiff_comm_frames_zero", [] { AiffSpec s; s.commFrames = 0; return aiffFile (s); }, 2, 16, 1000, true, false },
        { "aiff_24_bit_mono_odd_length", [] { AiffSpec s; s.bits = 24; s.channels = 1; s.frames = 333; return aiffFile (s); }, 1, 24, 333, false, false },
        { "flac_whole", [=] { return flacFile (flacFrames, 2); }, 2, 16, flacFrames, false, false },
        { "flac_total_unknown", [=] { return flacFile (flacFrames, 2, (juce::uint64) 0); }, 2, 16, flacFrames, true, false },
        { "flac_total_past_the_end", [=] { return flacFile (flacFrames, 1, (juce::uint64) 1 << 35); }, 1, 16, flacFrames, true, false },
        { "flac_cut", [=] { return flacFile (flacFrames, 2, {}, 3000); }, 2, 16, cutFlacFrames, true, false },
    };
}

INSTANTIATE_TEST_SUITE_P (Headers, InputLength, ::testing::ValuesIn (lengthCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

struct RefusalCase
{
    const char* name;
    std::function<std::string()> bytes;
    const char* message;
};

void PrintTo (const RefusalCase& c, std::ostream* os) { *os << c.name; }

class InputRefusal : public RenderInput, public ::testing::WithParamInterface<RefusalCase>
{
};

// One line, the reason in it, and no input.
TEST_P (InputRefusal, WithItsReason)
{
    const auto& c = GetParam();
    std::string error;
    EXPECT_EQ (open (c.bytes(), false, error), nullptr);
    EXPECT_NE (error.find (c.message), std::string::npos) << error;
    EXPECT_EQ (error.find ('\n'), std::string::npos) << error;
}

// An AIFF-C whose COMM chunk names a compression.
std::string aiffCompressed (const std::string& code)
{
    auto file = aiffFile ({});
    file.replace (8, 4, "AIFC");
    file.replace (16, 4, Bytes().be (22, 4).data);
    return file.insert (38, code);
}

std::vector<RefusalCase> refusalCases()
{
    const auto withFormat = [] (int tag, int channels, int bits, int blockAlign)
    {
        return [=]
        {
            auto file = wavFile ({});
            Bytes fmt;
            fmt.le ((uint32) tag, 2).le ((uint32) channels, 2).le (44100, 4).le (0, 4).le ((uint32) blockAlign, 2).le ((uint32) bits, 2);
            return file.replace (20, 16, fmt.data);
        };
    };
    return {
        { "wav_65535_channels", withFormat (1, 65535, 16, 65535 * 2), "has 65535 channels; only mono and stereo files can be limited" },
        { "aiff_65535_channels", [] { AiffSpec s; s.channels = 65535; s.frames = 0; s.commFrames = 1; return aiffFile (s); }, "has 65535 channels" },
        { "wav_no_channels", withFormat (1, 0, 16, 0), "has 0 channels" },
        { "wav_64_bit_float", withFormat (3, 2, 64, 16), "64-bit float samples cannot be read" },
        { "wav_12_bit", withFormat (1, 2, 12, 4), "12-bit samples cannot be read" },
        { "wav_block_align_lies", withFormat (1, 2, 16, 8), "gives 8 bytes per frame for 2 channels of 16 bits" },
        { "wav_compressed", withFormat (0x11, 2, 4, 2048), "WAV encoding 0x0011 cannot be read" },
        // A chunk claiming 4 GB ahead of the audio hides it; nothing is allocated for it.
        { "wav_chunk_claims_4_gb", [] { WavSpec s; s.before = Bytes().text ("bext").le (0xFFFFFFF0u, 4).data; return wavFile (s); }, "holds no audio" },
        { "wav_without_format", [] { return Bytes().text ("RIFF").le (28, 4).text ("WAVE").text ("data").le (16, 4).raw (std::string (16, '\0')).data; },
          "not a WAV file that can be read (a WAV without a format chunk)" },
        { "aiff_compressed", [] { return aiffCompressed ("ulaw"); }, "compressed AIFF-C ('ulaw') cannot be read" },
        // Found by the fuzzer: a code with a line break in it stays on one line.
        { "aiff_compression_code_unprintable", [] { return aiffCompressed (std::string ("\0\xe5\n\xef", 4)); }, "compressed AIFF-C (0x00E50AEF) cannot be read" },
        // Found by the fuzzer: an 80-bit rate beyond any integer, which the FLAC writer cast.
        { "aiff_rate_beyond_any_header", []
          {
              auto file = aiffFile ({});
              file[28] = '\x40';
              file[29] = '\xFB';
              return file;
          },
          "Hz is above the highest a WAV header can state" },
        { "flac_cut_inside_its_header", [] { return flacFile (1000, 2).substr (0, 42); }, "not a WAV, AIFF or FLAC file that can be read" },
    };
}

INSTANTIATE_TEST_SUITE_P (Headers, InputRefusal, ::testing::ValuesIn (refusalCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

struct DepthCase
{
    const char* output;
    const char* description;
    int bits;
    const char* note;        // empty: the input's depth is kept
};

// A 32-bit integer input keeps its 32 bits where the container holds them and gets the
// nearest depth, with a note, where it does not; the samples come back as the rounding of
// Encoding::encode gives them.
TEST_F (RenderInput, ThirtyTwoBitIntegersAreKeptWhereTheContainerHoldsThem)
{
    // Values a float holds exactly, so that the processor's single precision keeps them.
    WavSpec spec;
    spec.bits = 32;
    spec.channels = 2;
    auto bytes = wavFile (spec);
    for (int i = 0; i < spec.frames * 2; ++i)
    {
        const int value = sampleValue (i / 2, i % 2, 24) * 256;
        std::memcpy (&bytes[44 + (size_t) i * 4], &value, 4);
    }
    const auto in = put ("in32.wav", bytes);

    for (const auto& c : { DepthCase { "out.wav", "32-bit WAV", 32, "" }, DepthCase { "out.aiff", "32-bit AIFF", 32, "" },
                           DepthCase { "out.flac", "24-bit FLAC", 24, "32-bit input written as 24-bit FLAC, rounded to the nearest step" } })
    {
        SCOPED_TRACE (c.output);
        std::string error;
        Path inPath;
        inPath.file = in;
        std::istringstream none;
        auto input = Input::open (inPath, none, error);
        ASSERT_NE (input, nullptr) << error;
        Path outPath;
        outPath.isInput = false;
        outPath.file = dir.getChildFile (c.output);
        orvan::render::OutputFormat format;
        ASSERT_TRUE (chooseOutputFormat (outPath, *input, false, format, error)) << error;
        EXPECT_EQ (format.description, c.description);
        if (*c.note == '\0')
            EXPECT_EQ (format.note, "");
        else
            EXPECT_EQ (format.note.rfind (outPath.name() + ": " + c.note, 0), 0u) << format.note;

        std::istringstream stdinNone;
        std::ostringstream out, err;
        ASSERT_EQ (orvan::render::runCommandLine ({ "--off", in.getFullPathName().toStdString(), path (c.output) }, stdinNone, out, err), 0) << err.str();
        const auto sound = readSound (dir.getChildFile (c.output));
        const auto& written = sound.stored;
        ASSERT_EQ (written.size(), 2u);
        ASSERT_EQ (written[0].size(), (size_t) spec.frames);
        EXPECT_EQ (sound.bits, c.bits);
        orvan::render::Encoding encoding;
        encoding.bits = c.bits;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < spec.frames; ++i)
            {
                const int original = sampleValue (i, ch, 24) * 256;
                float stored = 0.0f;
                ASSERT_EQ (written[(size_t) ch][(size_t) i], encoding.encode ((float) original / 2147483648.0f, stored)) << "frame " << i;
            }
    }
}

// A stream longer than 4 GB, as a sparse file: its length comes from the bytes, beyond
// what 32-bit sizes can state, and an AIFF output, which cannot hold it, is refused before
// anything is rendered.
TEST_F (RenderInput, LengthBeyondFourGigabytesComesFromTheBytes)
{
    WavSpec spec;
    spec.dataSize = unstated;
    spec.riffSize = unstated;
    const auto f = put ("long.wav", wavFile (spec));
    const int64 size = ((int64) 9 << 29) + 2;   // 4.5 GB and half a frame
    ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), size), 0);

    Path inPath;
    inPath.file = f;
    std::istringstream none;
    std::string error;
    auto input = Input::open (inPath, none, error);
    ASSERT_NE (input, nullptr) << error;
    EXPECT_EQ (input->frames(), (size - 44) / 4);
    EXPECT_NE (input->warning().find ("read " + std::to_string ((size - 44) / 4) + " frames to the end"), std::string::npos);

    orvan::render::OutputFormat format;
    for (const auto& [name, accepted] : { std::pair<const char*, bool> { "out.wav", true }, { "out.flac", true }, { "out.aiff", false } })
    {
        Path outPath;
        outPath.isInput = false;
        outPath.file = dir.getChildFile (name);
        error.clear();
        EXPECT_EQ (chooseOutputFormat (outPath, *input, false, format, error), accepted) << name;
        if (! accepted)
        {
            EXPECT_NE (error.find ("AIFF files cannot hold more than 4 GB of audio; write a .wav file"), std::string::npos) << error;
        }
    }
}

// Float WAVs: WAVE_FORMAT_IEEE_FLOAT, an 18-byte fmt chunk whose extension is empty, a fact
// chunk with the frame count, and the data's exact size; integer WAVs: a plain PCM fmt chunk.
TEST_F (RenderInput, WavHeadersAreComplete)
{
    put ("in.wav", wavFile ({}));
    for (bool asFloat : { true, false })
    {
        SCOPED_TRACE (asFloat ? "float" : "integer");
        std::vector<std::string> args { path ("in.wav"), path ("out.wav") };
        if (asFloat)
            args.insert (args.begin(), "--float");
        std::istringstream in;
        std::ostringstream out, err;
        ASSERT_EQ (orvan::render::runCommandLine (args, in, out, err), 0) << err.str();
        juce::MemoryBlock block;
        ASSERT_TRUE (dir.getChildFile ("out.wav").loadFileAsData (block));
        const std::string file ((const char*) block.getData(), block.getSize());

        const auto chunkAt = [&] (const char* id) { return file.find (id, 12); };
        const auto le = [&] (size_t at, int n) { uint32 v = 0; for (int i = n - 1; i >= 0; --i) v = (v << 8) | (unsigned char) file[at + (size_t) i]; return v; };
        ASSERT_EQ (file.substr (0, 4), "RIFF");
        EXPECT_EQ (le (4, 4), file.size() - 8);
        const auto fmt = chunkAt ("fmt ");
        ASSERT_NE (fmt, std::string::npos);
        EXPECT_EQ (le (fmt + 4, 4), asFloat ? 18u : 16u);
        EXPECT_EQ (le (fmt + 8, 2), asFloat ? 3u : 1u);
        EXPECT_EQ (le (fmt + 10, 2), 2u);
        EXPECT_EQ (le (fmt + 12, 4), 44100u);
        const uint32 frameBytes = asFloat ? 8 : 4;
        EXPECT_EQ (le (fmt + 16, 4), 44100u * frameBytes);
        EXPECT_EQ (le (fmt + 20, 2), frameBytes);
        EXPECT_EQ (le (fmt + 22, 2), asFloat ? 32u : 16u);
        const auto fact = chunkAt ("fact");
        if (asFloat)
        {
            EXPECT_EQ (le (fmt + 24, 2), 0u) << "the extension's size";
            ASSERT_NE (fact, std::string::npos);
            EXPECT_EQ (le (fact + 4, 4), 4u);
            EXPECT_EQ (le (fact + 8, 4), 1000u);
        }
        else
        {
            EXPECT_EQ (fact, std::string::npos);
        }
        const auto data = chunkAt ("data");
        ASSERT_NE (data, std::string::npos);
        EXPECT_EQ (le (data + 4, 4), 1000u * frameBytes);
        EXPECT_EQ (data + 8 + 1000u * frameBytes, file.size());
    }
}
} // namespace
