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
    char text[64];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

std::string jsonNumber (double value, const char* format = "%.4f")
{
    return std::isfinite (value) ? formatNumber (value, format) : "null";
}

std::string jsonString (const std::string& text)
{
    return juce::JSON::toString (juce::var (juce::String::fromUTF8 (text.c_str())), true).toStdString();
}

// The last part of a path, as the report's header names the files.
std::string shortName (const std::string& name)
{
    const auto slash = name.rfind ('/');
    return slash == std::string::npos ? name : name.substr (slash + 1);
}

// Right-aligned in a column of the given width.
std::string column (const std::string& text, int width)
{
    return text.size() >= (size_t) width ? text : std::string ((size_t) width - text.size(), ' ') + text;
}

std::string jsonFigures (const Report& report)
{
    std::ostringstream s;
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

std::string decibels (double value, const char* format)
{
    if (std::isnan (value))
        return "n/a";
    if (! std::isfinite (value))
        return value < 0.0 ? "-inf" : "+inf";
    return formatNumber (value, format);
}

std::string formatJson (const Report& report)
{
    return "{" + jsonFigures (report) + ",\"input_file\":" + jsonString (report.inputName)
           + ",\"output_file\":" + jsonString (report.outputName) + "}";
}

std::string formatHuman (const Report& report)
{
    std::ostringstream s;
    const double duration = (double) report.frames / report.sampleRate;
    s << "Orvan " << shortName (report.inputName) << " -> " << shortName (report.outputName) << "\n"
      << "  " << formatNumber (report.sampleRate, "%g") << " Hz, " << (report.numChannels == 1 ? "mono" : "stereo")
      << ", " << report.frames << " frames (" << formatNumber (duration, "%.2f") << " s), written as "
      << report.outputFormat << "\n";
    if (report.enabled)
        s << "  level " << formatNumber (report.levelDb, "%.2f") << " dB, lookahead " << report.latencySamples
          << " samples " << (report.compensated ? "compensated" : "kept in the output") << "\n";
    else
        s << "  limiter off: audio passed untouched\n";
    if (report.targetLufs)
        s << "  loudness target " << formatNumber (*report.targetLufs, "%.1f") << " LUFS: gain "
          << decibels (report.gainDb) << " dB before the limiter, found in " << report.renders
          << (report.renders == 1 ? " render\n" : " renders\n");
    else if (report.gainDb != 0.0)
        s << "  gain " << decibels (report.gainDb) << " dB before the limiter\n";
    s << std::string (10, ' ') << column ("loudness", 13) << column ("range", 9) << column ("sample peak", 14)
      << column ("true peak", 13) << "\n";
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

std::string formatBatchTable (const std::vector<BatchResult>& results)
{
    size_t nameWidth = 4;
    for (const auto& r : results)
        nameWidth = std::max (nameWidth, shortName (r.inputName).size());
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
            s << column (decibels (p.input.integratedLufs, "%.2f"), 8) << column (decibels (p.input.truePeakDbtp), 9)
              << column (decibels (p.gainDb), 9) << column (decibels (p.output.integratedLufs, "%.2f"), 10)
              << column (decibels (p.output.truePeakDbtp), 10) << column (formatNumber (p.maxGainReductionDb, "%.2f"), 8)
              << "  ok: " << shortName (p.outputName) << "\n";
        }
        else
        {
            ++failed;
            s << column ("", 54) << "  failed: " << r.error << "\n";
        }
    }
    s << results.size() - (size_t) failed << " of " << results.size() << " files rendered";
    if (failed > 0)
        s << ", " << failed << " failed";
    s << "\n";
    return s.str();
}

std::string formatBatchJsonLine (const BatchResult& result)
{
    if (result.report)
        return formatJson (*result.report);
    return "{\"input_file\":" + jsonString (result.inputName) + ",\"output_file\":" + jsonString (result.outputName)
           + ",\"error\":" + jsonString (result.error) + "}";
}
} // namespace orvan::render
