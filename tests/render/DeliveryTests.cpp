// orvan-render's delivery specs: a true-peak limit met at the highest level that meets it,
// a loudness and a true peak together, named targets, and an album whose files share one
// gain and one level. What the report claims is checked against the files as written.

#include "RenderTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <unistd.h>

namespace
{
using namespace rendertesting;
using orvan::render::LoudnessMeter;
using orvan::render::Measurement;

// Dense, bright material whose limited output overshoots between the samples.
Channels dense (double rate, double seconds, double factor = 1.0, uint64_t seed = 5)
{
    return channelsOf (testsignals::music (rate, (size_t) (rate * seconds), seed, 1.6), 2, factor);
}

// A file's figures, measured again from the file itself; the meter stays for album checks.
struct Measured
{
    std::unique_ptr<LoudnessMeter> meter;
    Measurement figures;
};

Measured measureFile (const juce::File& file)
{
    const auto sound = readSound (file);
    Measured m;
    if (sound.samples.empty())
        return m;
    m.meter = meterOf (sound.samples, sound.rate);
    m.figures = m.meter->result();
    return m;
}

std::string levelText (double level)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f", level);
    return text;
}

class RenderDelivery : public RenderTest
{
};

struct LimitCase
{
    const char* name;
    std::function<Channels (double)> material;
    const char* limit;
    const char* gain;
};

void PrintTo (const LimitCase& c, std::ostream* os) { *os << c.name; }

class RenderTruePeakLimit : public RenderDelivery, public ::testing::WithParamInterface<LimitCase>
{
};

// The chosen level meets the limit, and the next step of the parameter does not (unless the
// chosen level is the top of the range); the file is the render at that level.
TEST_P (RenderTruePeakLimit, MetAtTheHighestLevelThatMeetsIt)
{
    const auto& c = GetParam();
    const double rate = 44100.0;
    writeSound (dir.getChildFile ("in.wav"), c.material (rate), rate, 32, true);
    const auto r = run ({ "--json", "--true-peak", c.limit, "--gain", c.gain, path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    const double limit = std::stod (c.limit), level = report["level_db"];
    EXPECT_TRUE ((bool) report["true_peak_met"]);
    EXPECT_TRUE ((bool) report["level_chosen"]);
    EXPECT_EQ ((double) report["true_peak_limit_dbtp"], limit);
    EXPECT_LE ((int) report["renders"], orvan::render::DeliverySearch::truePeakPasses + 1);

    const auto out = measureFile (dir.getChildFile ("out.wav"));
    EXPECT_LE (out.figures.truePeakDbtp, limit);
    EXPECT_NEAR ((double) report["output"]["true_peak_dbtp"], out.figures.truePeakDbtp, 1.0e-4);

    ASSERT_EQ (run ({ "--level", levelText (level), "--gain", c.gain, path ("in.wav"), path ("again.wav") }).status, 0);
    EXPECT_TRUE (dir.getChildFile ("out.wav").hasIdenticalContentTo (dir.getChildFile ("again.wav")));

    if (level < -0.005)
    {
        const auto above = run ({ "--json", "--level", levelText (level + 0.01), "--gain", c.gain, path ("in.wav"), path ("above.wav") });
        ASSERT_EQ (above.status, 0) << above.err;
        EXPECT_GT ((double) parseJson (above.out)["output"]["true_peak_dbtp"], limit) << "level " << level << " + 0.01";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Material, RenderTruePeakLimit,
    ::testing::Values (
        LimitCase { "dense_at_minus_1", [] (double rate) { return dense (rate, 2.0); }, "-1", "0" },
        LimitCase { "dense_driven_at_minus_2_5", [] (double rate) { return dense (rate, 2.0); }, "-2.5", "6" },
        LimitCase { "bright_sine_at_minus_0_3",
                    [] (double rate) { return channelsOf (testsignals::sine (rate, rate * 0.23, 1.4, (size_t) rate)); }, "-0.3", "0" },
        LimitCase { "quiet_meets_at_the_top", [] (double rate) { return dense (rate, 1.0, 0.2); }, "-1", "0" }),
    [] (const auto& p) { return std::string (p.param.name); });

// Limits and pairs that no setting meets are refused with the figures that come closest,
// in one line, and no file.
TEST_F (RenderDelivery, ImpossibleGoalsAreRefusedWithTheClosestFigures)
{
    const double rate = 44100.0;
    writeSound (dir.getChildFile ("in.wav"), dense (rate, 2.0), rate, 32, true);
    struct Case
    {
        std::vector<std::string> options;
        const char* says;
    };
    for (const auto& c : { Case { { "--true-peak", "-9" }, "even the lowest level, -6.00 dB, leaves the output's true peak at " },
                           Case { { "--gain", "12", "--true-peak", "-8" }, "above the limit of -8.00 dBTP" },
                           Case { { "--loudness", "-4", "--true-peak", "-3" }, "even at level 0.00 dB, reaching -4.0 LUFS needs more than +24 dB of gain (at +24 dB the output reads " },
                           Case { { "--loudness", "-7.5", "--true-peak", "-2" }, "cannot hold together: at level " } })
    {
        auto args = c.options;
        args.push_back (path ("in.wav"));
        args.push_back (path ("out.wav"));
        const auto r = run (args);
        EXPECT_EQ (r.status, 1) << c.says;
        EXPECT_TRUE (r.out.empty());
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE (r.err.find (c.says), std::string::npos) << r.err;
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << r.err;
    }
}

// Both targets hold at once: the loudness within 0.1 LU, the true peak at or below the
// limit, in the file as written; the file is the render at the reported gain and level.
TEST_F (RenderDelivery, LoudnessAndTruePeakTogether)
{
    const double rate = 48000.0;
    writeSound (dir.getChildFile ("in.wav"), dense (rate, 3.0, 0.5), rate, 32, true);
    const auto r = run ({ "--json", "--loudness", "-11", "--true-peak", "-1.5", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    EXPECT_TRUE ((bool) report["loudness_met"]);
    EXPECT_TRUE ((bool) report["true_peak_met"]);
    EXPECT_LE ((int) report["renders"], orvan::render::DeliverySearch::jointPasses + 1);

    const auto out = measureFile (dir.getChildFile ("out.wav"));
    EXPECT_LT (std::fabs (out.figures.integratedLufs - -11.0), 0.1) << out.figures.integratedLufs;
    EXPECT_LE (out.figures.truePeakDbtp, -1.5);

    const auto gain = juce::String ((double) report["gain_db"], 17).toStdString();
    ASSERT_EQ (run ({ "--level", levelText (report["level_db"]), "--gain", gain, path ("in.wav"), path ("again.wav") }).status, 0);
    EXPECT_TRUE (dir.getChildFile ("out.wav").hasIdenticalContentTo (dir.getChildFile ("again.wav")));

    const auto text = run ({ "--loudness", "-11", "--true-peak", "-1.5", path ("in.wav"), path ("text.wav") });
    EXPECT_NE (text.out.find ("loudness target -11.0 LUFS met"), std::string::npos) << text.out;
    EXPECT_NE (text.out.find ("true-peak limit -1.5 dBTP met: level " + levelText (report["level_db"]) + " dB chosen"),
               std::string::npos)
        << text.out;
}

// A named target is its two figures; an explicit option overrides its own figure only.
TEST_F (RenderDelivery, NamedTargetsAreTheirFigures)
{
    const double rate = 44100.0;
    writeSound (dir.getChildFile ("in.wav"), dense (rate, 2.0, 0.5), rate, 32, true);
    const auto named = run ({ "--json", "--target", "podcast", path ("in.wav"), path ("named.wav") });
    ASSERT_EQ (named.status, 0) << named.err;
    const auto report = parseJson (named.out);
    EXPECT_EQ (report["target"].toString(), "podcast");
    EXPECT_EQ ((double) report["loudness_target_lufs"], -16.0);
    EXPECT_EQ ((double) report["true_peak_limit_dbtp"], -1.0);
    ASSERT_EQ (run ({ "--loudness", "-16", "--true-peak", "-1", path ("in.wav"), path ("figures.wav") }).status, 0);
    EXPECT_TRUE (dir.getChildFile ("named.wav").hasIdenticalContentTo (dir.getChildFile ("figures.wav")));

    const auto overridden = run ({ "--json", "--target", "ebu-r128", "--true-peak", "-3", path ("in.wav"), path ("over.wav") });
    ASSERT_EQ (overridden.status, 0) << overridden.err;
    EXPECT_EQ ((double) parseJson (overridden.out)["loudness_target_lufs"], -23.0);
    EXPECT_EQ ((double) parseJson (overridden.out)["true_peak_limit_dbtp"], -3.0);

    for (const auto& [name, lufs, dbtp] : { std::tuple<const char*, double, double> { "streaming", -14.0, -1.0 },
                                            { "podcast", -16.0, -1.0 },
                                            { "ebu-r128", -23.0, -1.0 },
                                            { "atsc-a85", -24.0, -2.0 } })
    {
        const auto* target = orvan::render::findDeliveryTarget (name);
        ASSERT_NE (target, nullptr) << name;
        EXPECT_EQ (target->loudnessLufs, lufs) << name;
        EXPECT_EQ (target->truePeakDbtp, dbtp) << name;
    }
}

// The search alone, over responses of known shape: the level it returns meets the limit and
// the step above does not, within the stated number of passes, whatever the shape.
TEST (RenderLevelSearch, FindsTheBoundaryWithinTheStatedPasses)
{
    using namespace orvan::render;
    struct Shape
    {
        const char* name;
        std::function<double (double level)> truePeak;
    };
    for (const auto& shape : { Shape { "overshoot", [] (double l) { return l + 0.63; } },
                               Shape { "flat", [] (double l) { return 0.2 * l - 0.4; } },
                               Shape { "steep", [] (double l) { return 3.0 * l + 2.0; } },
                               Shape { "step", [] (double l) { return l < -4.321 ? -7.0 : -0.5; } },
                               Shape { "silence", [] (double) { return orvan::render::minusInfinity; } } })
    {
        for (const double limit : { -1.0, -1.7, -0.95 })
        {
            DeliveryGoal goal;
            goal.truePeakDbtp = limit;
            int passes = 0;
            const auto outcome = findDeliverySettings (goal, [&] (double, std::optional<double> level, Metering metering, std::string&)
                                                       {
                                                           ++passes;
                                                           EXPECT_EQ (metering, Metering::loudnessAndTruePeak);
                                                           return std::optional<PassFigures> (PassFigures { -10.0, shape.truePeak (*level) });
                                                       });
            EXPECT_LE (passes, DeliverySearch::truePeakPasses) << shape.name << " " << limit;
            EXPECT_EQ (outcome.renders, passes);
            if (! outcome.choice)
            {
                EXPECT_GT (shape.truePeak (-6.0), limit) << shape.name << ": " << outcome.error;
                continue;
            }
            const double level = *outcome.choice->levelDb;
            EXPECT_LE (shape.truePeak (level), limit) << shape.name << " " << limit;
            if (level < 0.0)
            {
                EXPECT_GT (shape.truePeak (levelAtStep ((int) std::lround ((level + 6.0) * 100.0) + 1)), limit) << shape.name << " " << limit;
            }
        }
    }
}

class RenderAlbum : public RenderDelivery
{
protected:
    // Three tracks, each a different loudness, in a folder of their own.
    std::vector<std::string> makeAlbum (double rate)
    {
        auto in = dir.getChildFile ("in");
        in.createDirectory();
        std::vector<std::string> paths;
        int seed = 1;
        for (const auto& [name, factor] : { std::pair<const char*, double> { "1-quiet.wav", 0.15 }, { "2-mid.wav", 0.35 }, { "3-loud.wav", 0.6 } })
        {
            writeSound (in.getChildFile (name), dense (rate, 2.0, factor, (uint64_t) seed++), rate, 32, true);
            paths.push_back (in.getChildFile (name).getFullPathName().toStdString());
        }
        return paths;
    }
};

// One gain and one level for every file; the album, measured as one programme from the
// files as written, meets the loudness, each file the true peak, and the files keep their
// loudness relative to each other.
TEST_F (RenderAlbum, MeetsTheTargetsAsOneProgrammeAndKeepsTheTracksApart)
{
    const double rate = 44100.0;
    const auto inputs = makeAlbum (rate);
    auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    std::vector<std::string> args { "--json", "--album", "--loudness", "-16", "--true-peak", "-2", "--output-dir", out.getFullPathName().toStdString() };
    args.insert (args.end(), inputs.begin(), inputs.end());
    const auto r = run (args);
    ASSERT_EQ (r.status, 0) << r.err;

    juce::StringArray lines;
    lines.addLines (juce::String (r.out).trimEnd());
    ASSERT_EQ (lines.size(), 4) << r.out;
    const auto album = juce::JSON::parse (lines[3])["album"];
    ASSERT_TRUE (album.isObject()) << lines[3];
    EXPECT_TRUE ((bool) album["loudness_met"]);
    EXPECT_TRUE ((bool) album["true_peak_met"]);
    EXPECT_EQ ((int) album["files"], 3);

    std::vector<Measured> inMeasured, outMeasured;
    std::vector<LoudnessMeter*> outMeters;
    for (int i = 0; i < 3; ++i)
    {
        const auto file = juce::JSON::parse (lines[i]);
        EXPECT_EQ ((double) file["gain_db"], (double) album["gain_db"]) << i;
        EXPECT_EQ ((double) file["level_db"], (double) album["level_db"]) << i;
        inMeasured.push_back (measureFile (juce::File (inputs[(size_t) i])));
        outMeasured.push_back (measureFile (out.getChildFile (juce::File (inputs[(size_t) i]).getFileName())));
        outMeters.push_back (outMeasured.back().meter.get());
        EXPECT_LE (outMeasured.back().figures.truePeakDbtp, -2.0) << i;
    }
    const double together = LoudnessMeter::integratedLufsTogether (outMeters);
    EXPECT_LT (std::fabs (together - -16.0), 0.1) << together;
    EXPECT_NEAR ((double) album["output_integrated_lufs"], together, 1.0e-4);

    // The quiet track stays as far below the mid one as it was (neither is limited much),
    // where normalising each file on its own would have brought them level.
    const auto gap = [] (const std::vector<Measured>& m, size_t a, size_t b) { return m[b].figures.integratedLufs - m[a].figures.integratedLufs; };
    EXPECT_GT (gap (inMeasured, 0, 1), 6.0);
    EXPECT_NEAR (gap (outMeasured, 0, 1), gap (inMeasured, 0, 1), 0.5);
    EXPECT_GT (gap (outMeasured, 1, 2), 1.0);

    // The table ends with the album's line.
    auto table = args;
    table.erase (table.begin());
    auto again = dir.getChildFile ("again");
    ASSERT_TRUE (again.createDirectory());
    table[6] = again.getFullPathName().toStdString();
    const auto text = run (table);
    ASSERT_EQ (text.status, 0) << text.err;
    EXPECT_NE (text.out.find ("\nalbum "), std::string::npos) << text.out;
    EXPECT_NE (text.out.find ("ok: level " + levelText (album["level_db"]) + " dB, -16.0 LUFS met, -2.0 dBTP met"), std::string::npos) << text.out;
}

// A file that fails fails the album: nothing is written, and the cause is told once.
TEST_F (RenderAlbum, AFailingFileWritesNothing)
{
    auto inputs = makeAlbum (44100.0);
    const auto broken = dir.getChildFile ("in/0-broken.wav");
    broken.replaceWithText ("not audio");
    inputs.insert (inputs.begin() + 1, broken.getFullPathName().toStdString());
    auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    std::vector<std::string> args { "--album", "--target", "streaming", "--output-dir", out.getFullPathName().toStdString() };
    args.insert (args.end(), inputs.begin(), inputs.end());
    const auto r = run (args);
    EXPECT_EQ (r.status, 1);
    EXPECT_EQ (r.err, "orvan-render: " + broken.getFullPathName().toStdString() + ": not a WAV, AIFF or FLAC file that can be read\n");
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    EXPECT_NE (r.out.find ("not written: the album failed"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("album "), std::string::npos) << r.out;
}
} // namespace
