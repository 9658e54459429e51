/*
 * Turns the figures of a render, a batch of renders and an album into text for a person and JSON
 * for a program. Small helpers here format numbers, right-align columns and judge targets.
 * Non-finite figures become null in JSON and "n/a", "-inf" or "+inf" in text. Report and
 * AlbumSummary share the same loudness and true-peak rules, so text and JSON always give the same
 * verdict. No function keeps state between calls.
 */
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace orvan::render
{
namespace
{
std::string formatNumber (double value, const char* format)
{
    // snprintf cuts the text at 63 characters plus the terminator, so the buffer is never overrun.
    char text[64];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

std::string jsonNumber (double value, const char* format = "%.4f")
{
    // JSON has no NaN or infinity, so such a figure is written as null. Silence's -inf loudness
    // therefore appears as null, not as a number.
    return std::isfinite (value) ? formatNumber (value, format) : "null";
}

std::string jsonString (const std::string& text)
{
    // juce::JSON quotes and escapes the text, reading the bytes as UTF-8, and keeps it on one
    // line.
    return juce::JSON::toString (juce::var (juce::String::fromUTF8 (text.c_str())), true).toStdString();
}

// The last part of a path, as the report's header names the files.
std::string shortName (const std::string& name)
{
    // Only '/' is treated as a separator. "a/b/song.wav" gives "song.wav", and a name with no
    // slash is returned whole.
    const auto slash = name.rfind ('/');
    return slash == std::string::npos ? name : name.substr (slash + 1);
}

// Right-aligned in a column of the given width.
std::string column (const std::string& text, int width)
{
    // Text as wide as the column or wider comes back unchanged, never cut. "ok" in a width of 5
    // becomes "   ok".
    return text.size() >= (size_t) width ? text : std::string ((size_t) width - text.size(), ' ') + text;
}

std::string jsonFlag (std::optional<bool> flag)
{
    // An absent flag is written as null, so a program can tell "not asked" from false.
    return flag ? (*flag ? "true" : "false") : "null";
}

std::string jsonOptional (const std::optional<double>& value)
{
    // %.17g gives enough digits to read the same double back.
    return value ? jsonNumber (*value, "%.17g") : "null";
}

std::optional<bool> loudnessMet (double outputLufs, const std::optional<double>& target)
{
    if (! target)
        return std::nullopt;
    // Anything within 0.1 LU either side counts as met. Against a -14 target, -14.05 is met and
    // -14.15 is not.
    return std::fabs (outputLufs - *target) < 0.1;
}

std::optional<bool> truePeakMet (double outputDbtp, const std::optional<double>& limit)
{
    if (! limit)
        return std::nullopt;
    // A true peak exactly at the limit counts as met. A NaN output compares false and so is not
    // met.
    return outputDbtp <= *limit;
}

// "met" or "NOT met", as the report says it.
const char* verdict (std::optional<bool> met)
{
    // An absent verdict reads "NOT met". describeTargets and albumSettings only call this for a
    // target that was asked.
    return met.value_or (false) ? "met" : "NOT met";
}

// The targets asked for and whether the output meets them, in the text report.
std::string describeTargets (const std::string& name, const std::optional<double>& lufs, const std::optional<double>& dbtp,
                             std::optional<bool> lufsMet, std::optional<bool> dbtpMet, double gainDb, double levelDb, int renders)
{
    std::ostringstream s;
    // The line naming the delivery spec needs a name. The lines for the loudness and true-peak
    // targets below appear whether or not there is one.
    if (! name.empty())
        s << "  target " << name << ": " << (lufs ? formatNumber (*lufs, "%.1f LUFS") : "no loudness") << ", "
          << (dbtp ? formatNumber (*dbtp, "%.1f dBTP") : "no true-peak limit") << "\n";
    if (lufs)
        s << "  loudness target " << formatNumber (*lufs, "%.1f") << " LUFS " << verdict (lufsMet) << ": gain "
          << decibels (gainDb) << " dB before the limiter\n";
    if (dbtp)
        s << "  true-peak limit " << formatNumber (*dbtp, "%.1f") << " dBTP " << verdict (dbtpMet) << ": level "
          << formatNumber (levelDb, "%.2f") << " dB chosen\n";
    // The render count is shown only when a target was asked, since only then were settings
    // searched for.
    if (lufs || dbtp)
        s << "  found in " << renders << (renders == 1 ? " render\n" : " renders\n");
    return s.str();
}

std::string jsonFigures (const Report& report)
{
    std::ostringstream s;
    // Input and output use the same four keys. Every measurement goes through jsonNumber, so any
    // non-finite figure is written as null.
    const auto levels = [] (const Measurement& m)
    {
        return "{\"sample_peak_dbfs\":" + jsonNumber (m.samplePeakDbfs) + ",\"true_peak_dbtp\":" + jsonNumber (m.truePeakDbtp)
               + ",\"integrated_lufs\":" + jsonNumber (m.integratedLufs) + ",\"loudness_range_lu\":" + jsonNumber (m.rangeLu) + "}";
    };
    s << "\"input\":" << levels (report.input)
      << ",\"output\":" << levels (report.output)
      << ",\"max_gain_reduction_db\":" << jsonNumber (report.maxGainReductionDb)
      << ",\"level_db\":" << jsonNumber (report.levelDb, "%.17g")
      << ",\"gain_db\":" << jsonNumber (report.gainDb, "%.17g")
      << ",\"loudness_target_lufs\":" << (report.targetLufs ? jsonNumber (*report.targetLufs, "%.17g") : "null")
      << ",\"true_peak_limit_dbtp\":" << jsonOptional (report.truePeakLimitDbtp)
      << ",\"target\":" << (report.targetName.empty() ? "null" : jsonString (report.targetName))
      << ",\"loudness_met\":" << jsonFlag (report.loudnessMet())
      << ",\"true_peak_met\":" << jsonFlag (report.truePeakMet())
      << ",\"level_chosen\":" << (report.levelChosen ? "true" : "false")
      << ",\"clipped\":" << (report.clipped ? "true" : "false")
      << ",\"renders\":" << report.renders
      << ",\"enabled\":" << (report.enabled ? "true" : "false")
      << ",\"latency_samples\":" << report.latencySamples
      << ",\"latency_compensated\":" << (report.compensated ? "true" : "false")
      << ",\"frames\":" << report.frames
      << ",\"sample_rate\":" << jsonNumber (report.sampleRate, "%.17g")
      << ",\"channels\":" << report.numChannels
      << ",\"realtime_factor\":" << jsonNumber (report.realtimeFactor, "%.1f");
    return s.str();
}
} // namespace

std::optional<bool> Report::loudnessMet() const
{
    // Both structs pass their own output figures to the shared free functions, so the rules for
    // "met" live in one place.
    return orvan::render::loudnessMet (output.integratedLufs, targetLufs);
}

std::optional<bool> Report::truePeakMet() const
{
    return orvan::render::truePeakMet (output.truePeakDbtp, truePeakLimitDbtp);
}

std::optional<bool> AlbumSummary::loudnessMet() const
{
    return orvan::render::loudnessMet (output.integratedLufs, targetLufs);
}

std::optional<bool> AlbumSummary::truePeakMet() const
{
    return orvan::render::truePeakMet (output.truePeakDbtp, truePeakLimitDbtp);
}

std::string decibels (double value, const char* format)
{
    // NaN is checked first because isfinite is false for NaN and for both infinities. NaN means
    // not measured; an infinity is named by its sign.
    if (std::isnan (value))
        return "n/a";
    if (! std::isfinite (value))
        return value < 0.0 ? "-inf" : "+inf";
    return formatNumber (value, format);
}

std::string formatJson (const Report& report)
{
    // The figures come first and the two file names last, all as one object with no newline.
    return "{" + jsonFigures (report) + ",\"input_file\":" + jsonString (report.inputName)
           + ",\"output_file\":" + jsonString (report.outputName) + "}";
}

std::string formatHuman (const Report& report)
{
    std::ostringstream s;
    // 441000 frames at 44100 Hz give 10.00 s.
    const double duration = (double) report.frames / report.sampleRate;
    s << "Orvan " << shortName (report.inputName) << " -> " << shortName (report.outputName) << "\n"
      << "  " << formatNumber (report.sampleRate, "%g") << " Hz, " << (report.numChannels == 1 ? "mono" : "stereo")
      << ", " << report.frames << " frames (" << formatNumber (duration, "%.2f") << " s), written as "
      << report.outputFormat << "\n";
    // There are three cases. With the limiter on, the line gives the level and where the lookahead
    // went. Off with exactly 0 dB of gain, the audio was untouched. Off with any other gain, the
    // line also says whether the output format clipped it.
    if (report.enabled)
        s << "  level " << formatNumber (report.levelDb, "%.2f") << " dB, lookahead " << report.latencySamples
          << " samples " << (report.compensated ? "compensated" : "kept in the output") << "\n";
    else if (report.gainDb == 0.0)
        s << "  limiter off: audio passed untouched\n";
    else
        s << "  limiter off: gain " << decibels (report.gainDb) << " dB applied, nothing limited"
          << (report.clipped ? "; samples past full scale were clipped by the " + report.outputFormat.toStdString() + " output" : "")
          << "\n";
    // With a target, describeTargets reports the gain and the level. Without one, a nonzero gain
    // gets its own line only with the limiter on, because the off case already named it above.
    if (report.targetLufs || report.truePeakLimitDbtp)
        s << describeTargets (report.targetName, report.targetLufs, report.truePeakLimitDbtp, report.loudnessMet(),
                              report.truePeakMet(), report.gainDb, report.levelDb, report.renders);
    else if (report.gainDb != 0.0 && report.enabled)
        s << "  gain " << decibels (report.gainDb) << " dB before the limiter\n";
    // The ten leading spaces match each row's two spaces, six-character label and two more spaces;
    // this is why "input " carries a trailing space.
    s << std::string (10, ' ') << column ("loudness", 13) << column ("range", 9) << column ("sample peak", 14)
      << column ("true peak", 13) << "\n";
    // Each pair holds references into the report, and the initializer list lives until the loop
    // ends.
    for (const auto& [label, m] : { std::pair<const char*, const Measurement&> { "input ", report.input }, { "output", report.output } })
        s << "  " << label << "  " << column (decibels (m.integratedLufs, "%.2f"), 8) << " LUFS"
          << column (decibels (m.rangeLu, "%.1f"), 6) << " LU"
          << column (decibels (m.samplePeakDbfs), 9) << " dBFS"
          << column (decibels (m.truePeakDbtp), 8) << " dBTP\n";
    s << "  max gain reduction " << formatNumber (report.maxGainReductionDb, "%.2f") << " dB\n"
      << "  rendered in " << formatNumber (report.seconds, "%.2f") << " s (" << formatNumber (report.realtimeFactor, "%.0f")
      << "x real time)\n";
    return s.str();
}

namespace
{
// A batch table's figures columns, for a file or the album.
std::string batchFigures (const Measurement& in, const Measurement& out, double gainDb, double maxGainReductionDb)
{
    // The column widths 8+9+9+10+10+8 add to 54, the width of the blank column a failed row writes
    // so that "failed:" lines up with "ok:".
    return column (decibels (in.integratedLufs, "%.2f"), 8) + column (decibels (in.truePeakDbtp), 9)
           + column (decibels (gainDb), 9) + column (decibels (out.integratedLufs, "%.2f"), 10)
           + column (decibels (out.truePeakDbtp), 10) + column (formatNumber (maxGainReductionDb, "%.2f"), 8);
}

// The result column of a finished album: the settings chosen and what they met.
std::string albumSettings (const AlbumSummary& album)
{
    std::ostringstream s;
    // The level is always shown. Each asked target follows with its verdict.
    s << "level " << formatNumber (album.levelDb, "%.2f") << " dB";
    if (album.targetLufs)
        s << ", " << formatNumber (*album.targetLufs, "%.1f") << " LUFS " << verdict (album.loudnessMet());
    if (album.truePeakLimitDbtp)
        s << ", " << formatNumber (*album.truePeakLimitDbtp, "%.1f") << " dBTP " << verdict (album.truePeakMet());
    s << ", " << album.renders << " renders";
    return s.str();
}
} // namespace

std::string formatBatchTable (const std::vector<BatchResult>& results, const AlbumSummary* album)
{
    // The name column is at least five wide, to fit "album" and the header's "file", and then as
    // wide as the longest short name.
    size_t nameWidth = 5;
    for (const auto& r : results)
        nameWidth = std::max (nameWidth, shortName (r.inputName).size());
    // The name is padded to nameWidth plus two spaces. The subtraction cannot wrap, because every
    // name passed here is "file", "album" or a short name already measured. With "track01.wav" as
    // the longest, "file" is padded to 13 characters.
    const auto name = [&] (const std::string& text) { return text + std::string (nameWidth - text.size() + 2, ' '); };

    std::ostringstream s;
    s << name ("file") << " in LUFS  in dBTP     gain  out LUFS  out dBTP  max GR  result\n";
    int failed = 0;
    for (const auto& r : results)
    {
        s << name (shortName (r.inputName));
        if (r.report)
        {
            const auto& p = *r.report;
            s << batchFigures (p.input, p.output, p.gainDb, p.maxGainReductionDb) << "  ok: " << shortName (p.outputName) << "\n";
        }
        else
        {
            ++failed;
            // A failed file has no figures, so 54 blanks stand in for the figure columns before
            // the reason.
            s << column ("", 54) << "  failed: " << r.error << "\n";
        }
    }
    if (album != nullptr)
    {
        s << name ("album");
        if (album->error.empty())
        {
            s << batchFigures (album->input, album->output, album->gainDb, album->maxGainReductionDb) << "  ok: "
              << albumSettings (*album) << "\n";
        }
        else
            s << column ("", 54) << "  failed: " << album->error << "\n";
    }
    // Only files without a report count as failed. Five files with one failure give "4 of 5 files
    // rendered, 1 failed".
    s << results.size() - (size_t) failed << " of " << results.size() << " files rendered";
    if (failed > 0)
        s << ", " << failed << " failed";
    s << "\n";
    return s.str();
}

std::string formatAlbumJsonLine (const AlbumSummary& album)
{
    std::ostringstream s;
    s << "{\"album\":{\"files\":" << album.files;
    // With an error, the album's figures are left out because nothing was written. Its targets are
    // still written, and the error replaces the verdicts and the render count.
    if (album.error.empty())
        s << ",\"input_integrated_lufs\":" << jsonNumber (album.input.integratedLufs)
          << ",\"input_true_peak_dbtp\":" << jsonNumber (album.input.truePeakDbtp)
          << ",\"output_integrated_lufs\":" << jsonNumber (album.output.integratedLufs)
          << ",\"output_true_peak_dbtp\":" << jsonNumber (album.output.truePeakDbtp)
          << ",\"max_gain_reduction_db\":" << jsonNumber (album.maxGainReductionDb)
          << ",\"gain_db\":" << jsonNumber (album.gainDb, "%.17g")
          << ",\"level_db\":" << jsonNumber (album.levelDb, "%.17g");
    s << ",\"loudness_target_lufs\":" << jsonOptional (album.targetLufs)
      << ",\"true_peak_limit_dbtp\":" << jsonOptional (album.truePeakLimitDbtp)
      << ",\"target\":" << (album.targetName.empty() ? "null" : jsonString (album.targetName));
    if (album.error.empty())
        s << ",\"loudness_met\":" << jsonFlag (album.loudnessMet()) << ",\"true_peak_met\":" << jsonFlag (album.truePeakMet())
          << ",\"renders\":" << album.renders;
    else
        s << ",\"error\":" << jsonString (album.error);
    s << "}}";
    return s.str();
}

std::string formatBatchJsonLine (const BatchResult& result)
{
    // A successful file's line is the same object formatJson writes for a single render. A failed
    // file gets both names and its error.
    if (result.report)
        return formatJson (*result.report);
    return "{\"input_file\":" + jsonString (result.inputName) + ",\"output_file\":" + jsonString (result.outputName)
           + ",\"error\":" + jsonString (result.error) + "}";
}
} // namespace orvan::render
