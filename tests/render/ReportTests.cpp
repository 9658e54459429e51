// What the renderer reports: one JSON line with the figures, measured again from the files as
// written; silence as null; the plot; the version and the delivery targets; and, switched
// off, what was done to the file.

#include "RenderTesting.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{
using namespace rendertesting;

// With --json, stdout holds exactly one line and stderr nothing; the peaks in that line are
// checked against peaks computed here from the input buffer and from the written output.
TEST_F (RenderTest, JsonReportIsOneLineWithTheFigures)
{
    const double rate = 48000.0;
    // The 40000 here is the count the report's frames figure must equal.
    const auto input = music (rate, 40000, 2, 2.0);
    writeSound (dir.getChildFile ("in.wav"), input, rate, 32, true);
    const auto r = run ({ "--json", "--level", "-1.5", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_TRUE (r.err.empty());
    // One newline in all: the report is a single line and nothing else goes to stdout.
    ASSERT_EQ (std::count (r.out.begin(), r.out.end(), '\n'), 1);

    const auto report = parseJson (r.out);
    ASSERT_TRUE (report.isObject()) << r.out;
    // Largest absolute sample over all channels, in dB: a peak of 0.5 gives 20·log10 (0.5) ≈
    // -6.02. An all-zero buffer would give -infinity, which this test never passes.
    const auto peakOf = [] (const Channels& c)
    {
        float peak = 0.0f;
        for (auto& channel : c)
            for (float v : channel)
                peak = std::max (peak, std::fabs (v));
        return 20.0 * std::log10 ((double) peak);
    };
    const auto output = readSound (dir.getChildFile ("out.wav"));
    const double inSample = report["input"]["sample_peak_dbfs"], inTrue = report["input"]["true_peak_dbtp"];
    const double outSample = report["output"]["sample_peak_dbfs"], outTrue = report["output"]["true_peak_dbtp"];
    EXPECT_NEAR (inSample, peakOf (input), 1.0e-3);
    EXPECT_NEAR (outSample, peakOf (output.samples), 1.0e-3);
    // True peak also counts the peaks between samples, so it can never be below the sample peak of
    // the same signal.
    EXPECT_GE (inTrue, inSample);
    EXPECT_GE (outTrue, outSample);
    // The limiter must have reduced the gain by more than 3 dB somewhere in this render.
    EXPECT_GT ((double) report["max_gain_reduction_db"], 3.0);
    // -1.5 goes through float first because the level is held in single precision; -1.5 is exact
    // in both types, so exact equality holds.
    EXPECT_EQ ((double) report["level_db"], (double) -1.5f);
    // 1440 samples at 48 kHz is 30 ms.
    EXPECT_EQ ((int) report["latency_samples"], 1440);
    EXPECT_EQ ((int) report["frames"], 40000);
    // Only positive, because the speed depends on the machine.
    EXPECT_GT ((double) report["realtime_factor"], 0.0);

    // 17 significant digits carry the single-precision level exactly.
    EXPECT_NE (r.out.find ("\"level_db\":-1.5,"), std::string::npos);
}

// An all-zero input has a peak of -infinity dB, which JSON cannot hold. The report writes null
// instead, which parseJson returns as a void var.
TEST_F (RenderTest, SilentFileReportsMinusInfinityAsNull)
{
    writeSound (dir.getChildFile ("in.wav"), Channels (2, std::vector<float> (4000, 0.0f)), 44100.0, 16, false);
    const auto r = run ({ "--json", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    ASSERT_TRUE (report.isObject()) << r.out;
    EXPECT_TRUE (report["input"]["sample_peak_dbfs"].isVoid());
    // On silence the reduction is exactly 0.0, not a tiny figure.
    EXPECT_EQ ((double) report["max_gain_reduction_db"], 0.0);
}

// --plot writes a PNG and names it on stdout; the image's size and one colour sample show a
// picture was actually drawn.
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
    // Scans row 330 from x = 100 to 1499 and stops at the first pixel that is strongly red,
    // moderately green and low in blue.
    for (int x = 100; x < 1500 && ! amber; ++x)
    {
        const auto p = image.getPixelAt (x, 330);
        amber = p.getRed() > 200 && p.getGreen() > 100 && p.getBlue() < 120;
    }
    EXPECT_TRUE (amber);
}

// The report reads the files the tool read and wrote: measured again from the files
// themselves, the figures agree.
TEST_F (RenderTest, ReportMeasuresTheFilesAsWritten)
{
    const double rate = 44100.0;
    const auto input = music (rate, 3 * 44100, 2, 1.6);
    writeSound (dir.getChildFile ("in.wav"), input, rate, 24, false);
    const auto r = run ({ "--json", "--level", "-1", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto report = parseJson (r.out);
    // Measured from the file read back rather than from the buffer, so any rounding from the
    // 24-bit write is in the figure.
    const auto in = measureChannels (readSound (dir.getChildFile ("in.wav")).samples, rate);
    const auto out = measureChannels (readSound (dir.getChildFile ("out.wav")).samples, rate);
    // The same four figures for both files; the key names the report section in any failure
    // message.
    for (const auto& [key, m] : { std::pair<const char*, orvan::render::Measurement> { "input", in }, { "output", out } })
    {
        EXPECT_NEAR ((double) report[key]["integrated_lufs"], m.integratedLufs, 1.0e-4) << key;
        EXPECT_NEAR ((double) report[key]["loudness_range_lu"], m.rangeLu, 1.0e-4) << key;
        EXPECT_NEAR ((double) report[key]["true_peak_dbtp"], m.truePeakDbtp, 1.0e-4) << key;
        EXPECT_NEAR ((double) report[key]["sample_peak_dbfs"], m.samplePeakDbfs, 1.0e-4) << key;
    }
    // The render lowered the integrated loudness.
    EXPECT_LT (out.integratedLufs, in.integratedLufs);

    // Without --json the tool prints a text summary, which must carry both units.
    const auto text = run ({ "--level", "-1", path ("in.wav"), path ("out2.wav") });
    EXPECT_NE (text.out.find ("LUFS"), std::string::npos) << text.out;
    EXPECT_NE (text.out.find ("dBTP"), std::string::npos) << text.out;
}

TEST_F (RenderTest, VersionAndTargetListPrintAndExitZero)
{
    const auto version = run ({ "--version" });
    EXPECT_EQ (version.status, 0);
    // Nothing on stderr: the version goes to stdout alone, and the exit status is 0.
    EXPECT_TRUE (version.err.empty());
    // The plug-in's version, which the host sees, and the tool's are the project's one version.
    EXPECT_EQ (version.out, "orvan-render " JucePlugin_VersionString "\n");

    // Each delivery target must appear with its name followed by a space, and its two figures in
    // the format built below.
    const auto list = run ({ "--target", "list" });
    EXPECT_EQ (list.status, 0);
    for (const auto& target : orvan::render::deliveryTargets())
    {
        char figures[64];
        // Same format as the list: loudness -20 and true peak -2 print as "-20.0 LUFS   -2.0
        // dBTP", with three spaces between.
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
    struct Case
    {
        std::vector<std::string> options;
        const char* output;
        const char* said;
        bool clipped;
    };
    // Four runs: --off alone, +6 dB into a 16-bit WAV, +6 dB with --float, and -6 dB. Only the
    // 16-bit +6 dB run expects the clipping note. The newline after "nothing limited" shows
    // nothing more follows on that line.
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
        // "untouched" must appear exactly when --off is the only option, that is in the run with
        // no gain.
        EXPECT_EQ (text.out.find ("untouched") != std::string::npos, c.options.size() == 1) << text.out;

        // The same options again with --json in front, writing to json.wav, which each case
        // overwrites. The report's clipped flag must agree with the text's account.
        args.insert (args.begin(), "--json");
        args.back() = path ("json.wav");
        const auto json = run (args);
        ASSERT_EQ (json.status, 0) << json.err;
        EXPECT_EQ ((bool) parseJson (json.out)["clipped"], c.clipped) << c.output;
    }
}
} // namespace
