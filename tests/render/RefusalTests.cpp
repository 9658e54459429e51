// What the renderer refuses, and how it fails: each refusal is one clear line and a non-zero
// status with no file written or changed; an interrupt, an exception mid-render or a memory
// limit never leaves a partial file behind, nor an existing output changed.

#include "RenderTesting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace rendertesting;

// Describes one refusal. setup builds the command line, creating whatever files it needs in the
// test folder, and message is a substring the single error line must contain.
struct BadCase
{
    const char* name;
    // Called after good.wav and existing.wav exist, so cases can name them.
    std::function<std::vector<std::string> (RenderTest&)> setup;
    const char* message;
    int status = 0;   // 0: any failure; 2 where a command line that cannot be used must say so
};

// Shows only the name in gtest's failure messages.
void PrintTo (const BadCase& c, std::ostream* os) { *os << c.name; }

class RenderRefuses : public RenderTest, public ::testing::WithParamInterface<BadCase>
{
};

// Each refusal is one line on standard error, a non-zero status, and no file: neither the
// output, nor a partial one, nor a changed existing one.
TEST_P (RenderRefuses, WithOneClearLineAndNoFile)
{
    const auto& c = GetParam();
    // good.wav is a valid 16-bit stereo input that setups can name. existing.wav holds plain text,
    // so any change to it is easy to detect.
    writeSound (dir.getChildFile ("good.wav"), music (44100.0, 2000, 2, 0.9), 44100.0, 16, false);
    dir.getChildFile ("existing.wav").replaceWithText ("keep me");
    const auto args = c.setup (*this);
    // The listing is taken after setup, so folders, links and copies that setup makes count as the
    // starting state. Only the tool's own changes are caught.
    const auto before = listing();

    // run starts the tool with args and collects its status and both output streams.
    const auto r = run (args);
    EXPECT_NE (r.status, 0);
    // Cases with a status of 0 accept any non-zero status; the rest must match exactly.
    if (c.status != 0)
    {
        EXPECT_EQ (r.status, c.status);
    }
    // Nothing may appear on standard output, even when refusing.
    EXPECT_TRUE (r.out.empty()) << r.out;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // rfind from position 0 is a starts-with test: the line must begin with the tool's prefix.
    EXPECT_EQ (r.err.rfind ("orvan-render: ", 0), 0u) << r.err;
    EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
    // The listing and existing.wav must both be unchanged: nothing was written, left behind or
    // replaced.
    EXPECT_EQ (listing(), before);
    EXPECT_EQ (dir.getChildFile ("existing.wav").loadFileAsString(), "keep me");
}

std::vector<BadCase> badCases()
{
    // withFile creates the input called name with make when the test runs, then returns the extra
    // options, that input and out.wav in that order. make may create nothing, a folder or a file,
    // which covers the missing and odd-input cases.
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
    // good returns the options in before, then good.wav, then output. output defaults to out.wav
    // and is replaced to test bad output names.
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
    // tone writes a 16-bit file with channels of constant 0.25 at the given rate; zero frames
    // gives a file with no audio.
    const auto tone = [] (double rate, int channels, int frames)
    {
        return [=] (const juce::File& f) { writeSound (f, Channels ((size_t) channels, std::vector<float> ((size_t) frames, 0.25f)), rate, 16, false); };
    };

    // Each entry is a name, a setup, the expected text and, where exactly 2 is required, the
    // status. Two entries aim at existing.wav on purpose: once as the output of a missing input,
    // and once as a --plot path that is not a .png. The test's final check shows that the file is
    // left as it was.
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
              // The output path only spells the input differently: "./sub/.." leads back to the
              // same folder, so a purely textual comparison would not catch it.
              t.dir.getChildFile ("sub").createDirectory();
              return std::vector<std::string> { t.path ("good.wav"), t.dir.getFullPathName().toStdString() + "/./sub/../good.wav" };
          },
          "is the input file" },
        { "output_is_a_link_to_the_input",
          [] (RenderTest& t)
          {
              // link.wav is a symbolic link to good.wav, so writing through it would overwrite the
              // input.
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
              // The batch has two inputs, both named good.wav, in different folders.
              // "{name}-x.wav" gives good-x.wav for both, in the folder that sub/.. resolves to.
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

// Each case runs under its own name through the name generator.
INSTANTIATE_TEST_SUITE_P (BadInput, RenderRefuses, ::testing::ValuesIn (badCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RenderTest, UnreadableInputIsRefused)
{
    // Root ignores permission bits, so the zero mode set below would not make the file unreadable.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    writeSound (dir.getChildFile ("locked.wav"), music (44100.0, 2000, 2, 0.9), 44100.0, 16, false);
    ::chmod (dir.getChildFile ("locked.wav").getFullPathName().toRawUTF8(), 0);
    // A plain run; only the message and the absence of out.wav are checked.
    const auto r = run ({ path ("locked.wav"), path ("out.wav") });
    EXPECT_NE (r.status, 0);
    EXPECT_NE (r.err.find ("cannot be read"), std::string::npos) << r.err;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
}

TEST_F (RenderBinary, InterruptRemovesThePartialFileAndKeepsTheOldOne)
{
    // The tool's output and error go to a folder outside dir, so they never appear in listing().
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    // Long enough, with one-frame blocks, that the render is still running when it is stopped.
    writeSound (dir.getChildFile ("in.wav"), music (48000.0, 48000 * 60, 2), 48000.0, 16, false);
    // This text file plays the part of an earlier render that the interrupted one must not
    // replace.
    dir.getChildFile ("out.wav").replaceWithText ("the previous render");

    // start launches the tool without waiting for it and returns its process ID.
    const pid_t pid = start ({ "--block", "1", path ("in.wav"), path ("out.wav") }, io.getChildFile ("out"), io.getChildFile ("err"));
    bool partialSeen = false;
    // Polls at most 20000 times with 1 ms sleeps, so for at least 20 s, until some name in the
    // folder ends in .partial, showing that the render has begun writing.
    for (int i = 0; i < 20000 && ! partialSeen; ++i)
    {
        for (const auto& name : listing())
            partialSeen = partialSeen || name.endsWith (".partial");
        if (! partialSeen)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_TRUE (partialSeen);
    // Waits a further 50 ms, so the render is past its start when SIGTERM is sent.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ::kill (pid, SIGTERM);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // Death by SIGTERM itself is required. A normal exit means the render ended first, and the
    // removal of the partial was never exercised.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << "the render had already finished";
    // Only the input and the old output may remain: the partial is gone.
    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav" }));
    EXPECT_EQ (dir.getChildFile ("out.wav").loadFileAsString(), "the previous render");
    // io is not dir, so this test removes it itself.
    io.deleteRecursively();
}

// Whatever throws in the middle of a render unwinds through the partial file: one line, a
// failure status, the old output untouched and nothing left beside it.
TEST_F (RenderTest, AnExceptionMidRenderEndsInOneLineAndNoPartialFile)
{
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 44100, 2), 44100.0, 16, false);
    dir.getChildFile ("out.wav").replaceWithText ("the previous render");
    bool thrown = false;
    std::ostringstream out, err;
    // runCommandLine runs in this process, so the progress callback can throw into it. The
    // callback throws std::bad_alloc the first time the fraction exceeds one half, and thrown
    // keeps it from throwing again on later calls.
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
    // The bad_alloc must come out as status 1 and exactly one line, reporting that memory ran out.
    EXPECT_EQ (status, 1);
    EXPECT_EQ (err.str(), "orvan-render: out of memory\n");
    // Neither a partial file nor a replaced out.wav may be left.
    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav" }));
    EXPECT_EQ (dir.getChildFile ("out.wav").loadFileAsString(), "the previous render");
}

// A header claiming an absurd rate asks for lookahead rings of gigabytes. Under a memory
// limit the tool either renders (if the processor falls back to passing audio through) or
// fails with one line; it never aborts and never leaves a partial file.
TEST_F (RenderBinary, AbsurdRateUnderAMemoryLimitNeverAborts)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitized builds are skipped because their reserved address space alone exceeds the limit
    // set below.
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    auto io = scratchFolder ("orvan-render-io");
    ASSERT_TRUE (io.createDirectory());
    // A small, valid 16-bit stereo file, which is patched below.
    writeSound (dir.getChildFile ("in.wav"), music (44100.0, 4000, 2, 0.5), 44100.0, 16, false);
    {
        // The fmt chunk's sample rate and byte rate, as a crafted file would state them.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (dir.getChildFile ("in.wav").loadFileAsData (bytes));
        // A copy of the bytes, used only to find the first "fmt " tag.
        const auto text = std::string ((const char*) bytes.getData(), bytes.getSize());
        const auto fmt = text.find ("fmt ");
        ASSERT_NE (fmt, std::string::npos);
        // Offsets 12 and 16 from the tag are the fmt chunk's sample rate and byte rate fields.
        // They follow the four-byte tag, the chunk size, the format tag and the channel count; the
        // byte rate is the rate times the 4-byte stereo frame.
        const juce::uint32 rate = 2100000000u, byteRate = rate * 4u;
        std::memcpy ((char*) bytes.getData() + fmt + 12, &rate, 4);
        std::memcpy ((char*) bytes.getData() + fmt + 16, &byteRate, 4);
        ASSERT_TRUE (dir.getChildFile ("in.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // fork, so the limit applies only to the child and the tool it becomes.
    const pid_t pid = ::fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // 1536 << 20 bytes is 1.5 GiB of address space. Allocations beyond it fail rather than
        // succeed, and the tool must handle that failure.
        const rlimit limit { (rlim_t) 1536 << 20, (rlim_t) 1536 << 20 };
        ::setrlimit (RLIMIT_AS, &limit);
        // Both streams go to files in io, which are read after the child ends.
        std::freopen (io.getChildFile ("out").getFullPathName().toRawUTF8(), "w", stdout);
        std::freopen (io.getChildFile ("err").getFullPathName().toRawUTF8(), "w", stderr);
        // The paths are built in the child, before execl replaces it.
        const auto in = path ("in.wav"), out = path ("out.wav");
        ::execl (ORVAN_RENDER_BINARY, ORVAN_RENDER_BINARY, in.c_str(), out.c_str(), (char*) nullptr);
        ::_exit (127);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // Death by a signal, such as an abort, fails the test and names the signal.
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    const auto err = io.getChildFile ("err").loadFileAsString().toStdString();
    // Either outcome passes: a failure with one prefixed line and only in.wav left, or a success.
    if (WEXITSTATUS (status) != 0)
    {
        EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ (err.rfind ("orvan-render: ", 0), 0u) << err;
        EXPECT_EQ (listing(), juce::StringArray ({ "in.wav" }));
    }
    else
    {
        // On success, out.wav must be present with no partial beside it.
        EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav" }));
    }
    // Removes the io folder, which lies outside dir.
    io.deleteRecursively();
}
} // namespace
