// Batches: each file comes out as it would alone, whatever the number of jobs, and a failure
// stops nothing; the table and the name pattern; an interrupted batch leaves no partial file;
// and the advice given for clashing names works when followed.

#include "RenderTesting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>

namespace
{
using namespace rendertesting;

class RenderBatch : public RenderTest
{
protected:
    // Inputs of different kinds, one of them broken.
    std::vector<std::string> makeInputs()
    {
        // The inputs go in dir/in, and the single renders further down rebuild their paths from
        // that same folder and these file names.
        auto in = dir.getChildFile ("in");
        in.createDirectory();
        writeSound (in.getChildFile ("a.wav"), music (44100.0, 40000, 2, 1.8), 44100.0, 16, false);
        writeSound (in.getChildFile ("b.flac"), music (48000.0, 30000, 1, 2.5), 48000.0, 24, false);
        // Plain text under a .wav name, third in the returned order, so the checks below expect
        // the error at index 2 and in inputs[2].
        in.getChildFile ("broken.wav").replaceWithText ("not audio");
        writeSound (in.getChildFile ("c.aiff"), music (96000.0, 50000, 2, 1.2), 96000.0, 16, false);
        // Together the five files mix rates of 44.1, 48 and 96 kHz, mono and stereo, and depths of
        // 16, 24 and 32 bits.
        writeSound (in.getChildFile ("d.wav"), music (44100.0, 60000, 2, 0.4), 44100.0, 32, true);
        std::vector<std::string> paths;
        for (const char* name : { "a.wav", "b.flac", "broken.wav", "c.aiff", "d.wav" })
            paths.push_back (in.getChildFile (name).getFullPathName().toStdString());
        return paths;
    }
};

// Renders the same five inputs with 1, 3 and 8 jobs, each into a folder of its own, then compares
// every written file with a render of that input alone at the same level.
TEST_F (RenderBatch, EachFileAsAloneWhateverTheJobsAndAFailureStopsNothing)
{
    const auto inputs = makeInputs();
    std::vector<juce::File> folders;
    for (const char* jobs : { "1", "3", "8" })
    {
        auto out = dir.getChildFile (juce::String ("out-") + jobs);
        out.createDirectory();
        folders.push_back (out);
        std::vector<std::string> args { "-j", jobs, "--json", "--level", "-2", "--output-dir", out.getFullPathName().toStdString() };
        args.insert (args.end(), inputs.begin(), inputs.end());
        const auto r = run (args);
        // One unreadable input makes the exit status 1, yet the other four are still rendered;
        // stderr holds just the one line naming that input's full path.
        EXPECT_EQ (r.status, 1);
        EXPECT_EQ (r.err, "orvan-render: " + inputs[2] + ": not a WAV, AIFF or FLAC file that can be read\n");

        // One JSON object per line, in the order given.
        juce::StringArray lines;
        // trimEnd drops the last newline, so addLines yields exactly one entry per input and no
        // empty sixth line.
        lines.addLines (juce::String (r.out).trimEnd());
        ASSERT_EQ (lines.size(), 5) << r.out;
        for (int i = 0; i < 5; ++i)
        {
            const auto line = juce::JSON::parse (lines[i]);
            EXPECT_EQ (line["input_file"].toString().toStdString(), inputs[(size_t) i]);
            // Only the line for broken.wav carries an "error" property; the other four must not.
            EXPECT_EQ (line.hasProperty ("error"), i == 2) << lines[i];
        }

        // Four files, not five: the broken input leaves nothing in the output folder, in every
        // jobs setting.
        const auto written = out.findChildFiles (juce::File::findFiles, false, "*");
        EXPECT_EQ (written.size(), 4);
    }

    // Each file is exactly the file a single render makes.
    for (const char* name : { "a.wav", "b.flac", "c.aiff", "d.wav" })
    {
        const auto single = dir.getChildFile (juce::String ("single-") + name);
        // A single render names its input and output by position; it uses the same --level -2 as
        // the batch, so the bytes can match exactly.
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
    // The pattern keeps each input's extension, so a.wav becomes a-limited.wav and b.flac becomes
    // b-limited.flac.
    std::vector<std::string> args { "--output-dir", out.getFullPathName().toStdString(), "--output-name", "{name}-limited.{ext}", "--gain", "3" };
    args.push_back (inputs[0]);
    args.push_back (inputs[1]);
    const auto r = run (args);
    ASSERT_EQ (r.status, 0) << r.err;
    // Without --json the summary is a table on stdout; a clean batch writes nothing to stderr.
    EXPECT_TRUE (r.err.empty());
    EXPECT_TRUE (out.getChildFile ("a-limited.wav").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("b-limited.flac").existsAsFile());
    EXPECT_NE (r.out.find ("in LUFS"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("ok: a-limited.wav"), std::string::npos) << r.out;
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
    // A block of 1 frame and four 20-second files (960000 frames each at 48 kHz) keep each render
    // running long enough for two of them, with -j 2, to be caught writing at once.
    std::vector<std::string> args { "--block", "1", "-j", "2", "--output-dir", out.getFullPathName().toStdString() };
    for (int i = 0; i < 4; ++i)
    {
        const auto f = in.getChildFile ("f" + juce::String (i) + ".wav");
        writeSound (f, music (48000.0, 48000 * 20, 2), 48000.0, 16, false);
        args.push_back (f.getFullPathName().toStdString());
    }

    const pid_t pid = start (args, io.getChildFile ("out"), io.getChildFile ("err"));
    int partials = 0;
    // Polls at most 20000 times, sleeping 1 ms between scans, until two .partial files are seen
    // side by side.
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
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT);
    // Files that were finished may remain; only the .partial ones must be gone.
    for (const auto& f : out.findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_FALSE (f.getFileName().endsWith (".partial")) << f.getFileName();
    io.deleteRecursively();
}

// Two inputs of one name in different folders: the advice names a pattern, and following it
// renders both; where even their folders share a name, the advice is separate batches.
TEST_F (RenderTest, NameClashAdviceWorksWhenFollowed)
{
    // one/a and three/a share the folder name a, while two/b differs, so the two clashes below
    // lead to different advice.
    for (const char* folder : { "one/a", "two/b", "three/a" })
    {
        ASSERT_TRUE (dir.getChildFile (folder).createDirectory());
        writeSound (dir.getChildFile (folder).getChildFile ("take.wav"), music (44100.0, 4000, 2, 0.5), 44100.0, 16, false);
    }
    auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    const auto outDir = out.getFullPathName().toStdString();

    // Two take.wav files into one folder clash, giving status 2 and a suggested --output-name
    // pattern in single quotes on stderr.
    const auto clash = run ({ "--output-dir", outDir, path ("one/a/take.wav"), path ("two/b/take.wav") });
    EXPECT_EQ (clash.status, 2);
    const auto quoted = clash.err.find ("--output-name '");
    ASSERT_NE (quoted, std::string::npos) << clash.err;
    const auto start = quoted + std::strlen ("--output-name '");
    // The pattern runs from just after the opening quote to the next quote, so its length is that
    // quote's position minus start.
    const auto pattern = clash.err.substr (start, clash.err.find ('\'', start) - start);

    const auto followed = run ({ "--output-dir", outDir, "--output-name", pattern, path ("one/a/take.wav"), path ("two/b/take.wav") });
    ASSERT_EQ (followed.status, 0) << followed.err;
    // Following the advice writes exactly two files, each prefixed with its parent folder's name:
    // a-take.wav and b-take.wav.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_TRUE (out.getChildFile ("a-take.wav").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("b-take.wav").existsAsFile());

    // Here the parent folders are both named a, so no folder-based pattern can tell them apart,
    // and the advice is separate batches instead.
    const auto sameFolders = run ({ "--output-dir", outDir, path ("one/a/take.wav"), path ("three/a/take.wav") });
    EXPECT_EQ (sameFolders.status, 2);
    EXPECT_NE (sameFolders.err.find ("render them in separate batches"), std::string::npos) << sameFolders.err;
}
} // namespace
