/*
 * Turns command-line words into an Options value for one render or for a batch. Every option is a
 * row in one table, which both the parser and the help text read; a row's apply writes its value
 * into a Given, which also records which figures were typed explicitly. parseArguments first reads
 * every argument, then lets a named target fill the figures left unset, then checks the options
 * against each other, and last checks either the batch (its folder and output names) or the single
 * INPUT and OUTPUT pair. Every refusal is a UsageError whose message names the option as it was
 * typed.
 */
#include "Options.h"

#include "AudioFiles.h"
#include "DeliveryTargets.h"

#include "PluginParameters.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

#ifndef ORVAN_VERSION
#error "the build defines ORVAN_VERSION from the project's version"
#endif

namespace orvan::render
{
namespace
{
// 1 << 20 is 1048576 frames, the largest --block accepted.
constexpr int maximumBlockSize = 1 << 20;

// What the rows learn beyond the options themselves, for the checks across options.
struct Given
{
    Options options;
    std::vector<std::string> positional;
    std::string outputDirText;
    // These flags record which options appeared, kept apart from the values because a target may
    // set the same figures and the checks must know which ones the user typed.
    bool gain = false, level = false, loudness = false, truePeak = false;
};

// One entry per option: its names, the value it takes (empty for a flag), its help, and
// what it does with the value. Adding an option is adding a row.
struct OptionRow
{
    std::vector<std::string> names;
    // An empty string marks a flag that takes no value.
    const char* valueName;
    std::string help;
    std::function<void (Given&, const std::string& name, const std::string& value)> apply;
};

double parseNumber (const std::string& text, bool& ok)
{
    ok = false;
    // strtod would skip leading spaces, so they are refused here to keep ' 3' from passing as 3.
    if (text.empty() || std::isspace ((unsigned char) text.front()))
        return 0.0;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (text.c_str(), &end);
    // The whole text must be consumed, with no range error and a finite result, so '3dB', '1e400',
    // 'inf' and 'nan' all fail.
    ok = end == text.c_str() + text.size() && errno == 0 && std::isfinite (value);
    return value;
}

// A number within [low, high]; `what` names the unit in the messages ("a number of dB").
double numberIn (const std::string& option, const std::string& text, double low, double high, const std::string& what,
                 const std::string& unit, const std::string& range)
{
    bool ok = false;
    const double value = parseNumber (text, ok);
    if (! ok)
        throw UsageError (option + ": '" + text + "' is not " + what);
    // The message repeats the text as typed, not the parsed number.
    if (value < low || value > high)
        throw UsageError (option + ": " + text + " " + unit + " is outside the range " + range);
    return value;
}

int wholeIn (const std::string& option, const std::string& text, int low, int high, const std::string& what)
{
    bool ok = false;
    const double number = parseNumber (text, ok);
    // The number is parsed as a double first, so '4' and '4.0' both give 4, while '4.5' is
    // refused.
    if (! ok || number != std::floor (number) || number < low || number > high)
        throw UsageError (option + ": '" + text + "' is not " + what + " from " + std::to_string (low) + " to "
                          + std::to_string (high));
    // The checks above keep the value whole and within the given int bounds, so the cast loses
    // nothing.
    return (int) number;
}

juce::File fromWorkingDirectory (const std::string& text)
{
    // A relative name is resolved against the current working directory, and the text is read as
    // UTF-8.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (text.c_str()));
}

// A figure of the parameters as help and errors print it: one decimal ("-6.0"), or none.
std::string figure (double value, int decimals)
{
    char text[32];
    // The precision comes from the argument: figure (-6, 1) gives "-6.0" and figure (5, 0) gives
    // "5".
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    return text;
}

// The level's range as help and errors print it: "-6.0 to 0.0 dB".
std::string levelRangeText()
{
    return figure (lowestLevelDb, 1) + " to " + figure (highestLevelDb, 1) + " dB";
}

const std::vector<OptionRow>& optionTable()
{
    // Built once. The row order here is the order --help prints, and findRow returns the first row
    // that carries a name.
    static const std::vector<OptionRow> table {
        { { "--level" }, "DB", "ceiling, " + levelRangeText() + " (default " + figure (orvan::parameters::levelDefaultDb, 1) + ")",
          [] (Given& g, const std::string& name, const std::string& v)
          {
              g.options.levelDb = numberIn (name, v, lowestLevelDb, highestLevelDb, "a number of dB", "dB", levelRangeText());
              g.level = true;
          } },
        { { "--gain" }, "DB", "drive: gain before the limiter, -24 to +24 dB (default 0)",
          [] (Given& g, const std::string& name, const std::string& v)
          {
              g.options.gainDb = numberIn (name, v, -maximumGainDb, maximumGainDb, "a number of dB", "dB", "-24 to +24 dB");
              g.gain = true;
          } },
        { { "--loudness" }, "LUFS", "choose the gain that brings the output to this integrated\n"
                                    "loudness (within 0.1 LU)",
          [] (Given& g, const std::string& name, const std::string& v)
          {
              g.options.loudnessLufs = numberIn (name, v, -60.0, 0.0, "a loudness in LUFS", "LUFS", "-60 to 0 LUFS");
              g.loudness = true;
          } },
        { { "--true-peak" }, "DBTP", "choose the highest level whose output's true peak is at or\n"
                                     "below DBTP, -9 to +3 dBTP",
          [] (Given& g, const std::string& name, const std::string& v)
          {
              g.options.truePeakDbtp = numberIn (name, v, -9.0, 3.0, "a true peak in dBTP", "dBTP", "-9 to +3 dBTP");
              g.truePeak = true;
          } },
        { { "--target" }, "NAME", "a delivery spec's loudness and true peak ('list' shows them)",
          [] (Given& g, const std::string& name, const std::string& v)
          {
              // 'list' is caught before the lookup so that it is not reported as an unknown
              // target.
              if (v == "list")
              {
                  g.options.listTargets = true;
                  return;
              }
              const auto* target = findDeliveryTarget (v);
              if (target == nullptr)
                  throw UsageError (name + ": '" + v + "' is not a known target (--target list shows them)");
              // Only the name is stored here; applyTarget turns it into figures after all
              // arguments are read, so an explicit --loudness or --true-peak wins whatever the
              // argument order.
              g.options.targetName = target->name;
          } },
        { { "--album" }, "", "a batch: one gain and level for every file, chosen for the\n"
                             "album as one programme",
          [] (Given& g, const std::string&, const std::string&) { g.options.album = true; } },
        { { "--off" }, "", "switch the limiter off: no limiting (a --gain still applies)",
          [] (Given& g, const std::string&, const std::string&) { g.options.enabled = false; } },
        { { "--keep-latency" }, "", "keep the " + figure (orvan::parameters::lookaheadMs, 0) + " ms lookahead delay in the output",
          [] (Given& g, const std::string&, const std::string&) { g.options.keepLatency = true; } },
        { { "--block" }, "N", "host block size in frames (default 512)",
          [] (Given& g, const std::string& name, const std::string& v)
          { g.options.blockSize = wholeIn (name, v, 1, maximumBlockSize, "a block size"); } },
        { { "--float" }, "", "write 32-bit float samples (WAV)",
          [] (Given& g, const std::string&, const std::string&) { g.options.floatOutput = true; } },
        { { "--plot" }, "FILE.png", "draw the waveforms and the gain reduction",
          [] (Given& g, const std::string& name, const std::string& v)
          {
              if (v.empty())
                  throw UsageError (name + ": needs a file name");
              // The check ignores case, so 'plot.PNG' is accepted.
              if (! juce::String::fromUTF8 (v.c_str()).endsWithIgnoreCase (".png"))
                  throw UsageError (name + ": '" + v + "' does not end in .png; the picture is a PNG file");
              g.options.plot = fromWorkingDirectory (v);
          } },
        { { "--output-dir" }, "DIR", "render every INPUT into DIR (a batch)",
          [] (Given& g, const std::string& name, const std::string& v)
          {
              if (v.empty())
                  throw UsageError (name + ": needs a folder");
              g.outputDirText = v;
              g.options.outputDir = fromWorkingDirectory (v);
          } },
        { { "--output-name" }, "PAT", "a batch's output names: {name}, {ext} and {dir} are the\n"
                                      "input's name, extension and folder (default: its name)",
          [] (Given& g, const std::string& name, const std::string& v)
          {
              // A name with a slash, or '.' or '..', would point outside DIR, so only a plain
              // file-name pattern is taken.
              if (v.empty() || v.find ('/') != std::string::npos || v == "." || v == "..")
                  throw UsageError (name + ": '" + v + "' is not a file name (no folders; use --output-dir)");
              g.options.outputName = juce::String::fromUTF8 (v.c_str());
          } },
        { { "-j", "--jobs" }, "N", "files rendered at once in a batch (default: one per core)",
          [] (Given& g, const std::string& name, const std::string& v)
          { g.options.jobs = wholeIn (name, v, 1, maximumJobs, "a number of jobs"); } },
        { { "--json" }, "", "print the report as JSON (a batch: one line per file)",
          [] (Given& g, const std::string&, const std::string&) { g.options.json = true; } },
        { { "--version" }, "", "print the version",
          [] (Given& g, const std::string&, const std::string&) { g.options.version = true; } },
        { { "-h", "--help" }, "", "show this help",
          [] (Given& g, const std::string&, const std::string&) { g.options.help = true; } },
    };
    return table;
}

const OptionRow* findRow (const std::string& name)
{
    for (const auto& row : optionTable())
        for (const auto& n : row.names)
            if (n == name)
                return &row;
    return nullptr;
}

juce::String substitute (const juce::String& pattern, const juce::String& name, const juce::String& extension,
                         const juce::String& folder)
{
    return pattern.replace ("{name}", name).replace ("{ext}", extension).replace ("{dir}", folder);
}

Path pathOf (const std::string& text, bool isInput)
{
    Path p;
    p.isInput = isInput;
    p.isStream = text == "-";
    if (! p.isStream)
        p.file = fromWorkingDirectory (text);
    return p;
}

// Each argument goes to its row; the positional ones are kept for the checks.
void readArguments (const std::vector<std::string>& args, Given& given)
{
    // After '--', every argument is a file name, even one that starts with '-'.
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string arg = args[i];
        // A lone '-' stands for standard input or output, so it counts as positional.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            given.positional.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        std::optional<std::string> inlineValue;
        // Only long options take '=value': '--gain=-3' gives --gain the value '-3'.
        if (const auto eq = arg.find ('='); arg.rfind ("--", 0) == 0 && eq != std::string::npos)
        {
            inlineValue = arg.substr (eq + 1);
            arg = arg.substr (0, eq);
        }
        else if (arg.size() > 2 && arg.rfind ("-j", 0) == 0)
        {
            inlineValue = arg.substr (2);
            arg = "-j";
        }

        const auto* row = findRow (arg);
        if (row == nullptr)
            throw UsageError (arg + ": unknown option (see --help)");
        std::string value;
        // A flag refuses any attached value instead of ignoring it.
        if (*row->valueName == 0)
        {
            if (inlineValue)
                throw UsageError (arg + ": takes no value");
        }
        else if (inlineValue)
            value = *inlineValue;
        else if (i + 1 < args.size())
            value = args[++i];
        else
            throw UsageError (arg + ": needs a value");
        // A repeated option runs apply again, and the later value replaces the earlier one.
        row->apply (given, arg, value);
    }
}

// A named target gives the figures that no explicit option gave.
void applyTarget (Given& given)
{
    auto& options = given.options;
    if (options.targetName.empty())
        return;
    // The --target row already checked this name, so the lookup finds it.
    const auto* target = findDeliveryTarget (options.targetName);
    if (! given.loudness)
        options.loudnessLufs = target->loudnessLufs;
    if (! given.truePeak)
        options.truePeakDbtp = target->truePeakDbtp;
}

void checkCombinations (const Given& given)
{
    const auto& options = given.options;
    // A figure a named target set is refused as the target, so that the message names what was typed.
    const std::string loudness = given.loudness ? "--loudness" : "--target " + options.targetName;
    const std::string truePeak = given.truePeak ? "--true-peak" : "--target " + options.targetName;
    // loudnessLufs is set either by --loudness or by a target, and both conflict with an explicit
    // --gain.
    if (options.loudnessLufs && given.gain)
        throw UsageError (loudness + " chooses the gain itself; give --gain or " + loudness + ", not both");
    if (options.loudnessLufs && ! options.enabled)
        throw UsageError (loudness + " needs the limiter on; it cannot be used with --off");
    if (options.truePeakDbtp && given.level)
        throw UsageError (truePeak + " chooses the level itself; give --level or " + truePeak + ", not both");
    if (options.truePeakDbtp && ! options.enabled)
        throw UsageError (truePeak + " needs the limiter on; it cannot be used with --off");
    if (options.album && ! options.isBatch())
        throw UsageError ("--album sets a batch's files together; use it with --output-dir");
    // --album needs a figure to search for, given directly or through --target.
    if (options.album && ! options.loudnessLufs && ! options.truePeakDbtp)
        throw UsageError ("--album chooses one gain and level for every file; give it --loudness, --true-peak or --target");
    // An empty argument stays positional in readArguments and is refused here.
    for (const auto& p : given.positional)
        if (p.empty())
            throw UsageError ("a file name is empty");
}

void checkOutputDir (const juce::File& dir, const std::string& text)
{
    if (! dir.exists())
        throw UsageError ("--output-dir: " + text + ": the folder does not exist");
    if (! dir.isDirectory())
        throw UsageError ("--output-dir: " + text + ": is a file, not a folder");
    // Creating files in the folder needs both write and search permission; errno from access
    // supplies the reason shown.
    if (::access (dir.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        throw UsageError ("--output-dir: " + text + ": cannot be written (" + std::strerror (errno) + ")");
}

// Two inputs that the pattern would write to one file: the advice names a pattern that
// tells them apart, when one does.
[[noreturn]] void refuseClash (const Options& options, const std::string& output)
{
    // A copy using the folder-qualified pattern shows whether that pattern would tell the inputs
    // apart.
    auto separated = options;
    separated.outputName = "{dir}-{name}.{ext}";
    std::set<juce::String> names;
    bool folderSeparates = true;
    for (const auto& input : options.inputs)
        folderSeparates = folderSeparates && names.insert (batchOutputFor (separated, input).getFullPathName()).second;
    if (folderSeparates)
        throw UsageError (output + ": two INPUT files would both be written here; tell them apart by their folders "
                                   "with --output-name '{dir}-{name}.{ext}'");
    throw UsageError (output + ": two INPUT files would both be written here, and their folders have the same name "
                               "too; render them in separate batches");
}

void checkBatch (Given& given)
{
    auto& options = given.options;
    // The folder is checked first, so its errors come before any about the files.
    checkOutputDir (*options.outputDir, given.outputDirText);
    if (options.plot)
        throw UsageError ("--plot draws one render; it cannot be used with --output-dir");
    if (given.positional.empty())
        throw UsageError ("--output-dir: needs at least one INPUT file");
    // A pattern with a fixed extension is checked once, before any file is read.
    if (options.outputName.isNotEmpty())
    {
        // A sample substitution shows which extension the pattern yields: '{name}.{ext}' gives
        // x.wav. The leading '/' makes it an absolute path for juce::File.
        const auto sample = juce::File ("/" + substitute (options.outputName, "x", "wav", "d"));
        if (! isOutputExtension (sample.getFileExtension()))
            throw UsageError ("--output-name: '" + options.outputName.toStdString() + "' does not end in "
                              + supportedExtensions + " (or {ext})");
    }
    for (const auto& text : given.positional)
    {
        const auto input = pathOf (text, true);
        // A batch names every output after its input file, which a stream does not have.
        if (input.isStream)
            throw UsageError ("standard input ('-') cannot be part of a batch");
        options.inputs.push_back (input);
    }
    std::set<std::string> outputs;
    for (const auto& input : options.inputs)
    {
        // Every output name is compared before anything is rendered, so two inputs cannot write
        // the same file.
        const auto output = batchOutputFor (options, input).getFullPathName().toStdString();
        if (! outputs.insert (output).second)
            refuseClash (options, output);
    }
}

void checkSingle (Given& given)
{
    auto& options = given.options;
    if (options.jobs != 0)
        throw UsageError ("-j: renders files side by side in a batch; use it with --output-dir");
    if (options.outputName.isNotEmpty())
        throw UsageError ("--output-name: names a batch's files; use it with --output-dir");
    const auto& positional = given.positional;
    // Fewer than two positionals and more than two get different messages; the latter names the
    // first extra one.
    if (positional.size() != 2)
        throw UsageError (positional.size() < 2 ? "needs an INPUT and an OUTPUT file (see --help)"
                                                : "takes one INPUT and one OUTPUT file; '" + positional[2]
                                                      + "' is one too many (for several files use --output-dir)");
    options.inputs.push_back (pathOf (positional[0], true));
    options.output = pathOf (positional[1], false);

    const auto& output = options.output;
    // An existing folder given as OUTPUT is refused here, before the extension check.
    if (! output.isStream && output.file.isDirectory())
        throw UsageError (shown (output.file) + ": is a folder, not a file name");
    if (! output.isStream && ! isOutputExtension (output.file.getFileExtension()))
    {
        const auto extension = output.file.getFileExtension().toLowerCase();
        throw UsageError (output.name() + ": "
                          + (extension.isEmpty() ? std::string ("has no extension")
                                                 : "'" + extension.toStdString() + "' is not a supported extension")
                          + "; name the output " + supportedExtensions);
    }
    if (options.plot)
    {
        const auto& input = options.inputs.front();
        // The picture may not overwrite the INPUT or the OUTPUT; a stream has no file to compare
        // against.
        if (! input.isStream && sameFile (*options.plot, input.file))
            throw UsageError (shown (*options.plot) + ": is the INPUT file; give the picture its own name");
        if (! output.isStream && sameFile (*options.plot, output.file))
            throw UsageError (shown (*options.plot) + ": is also the OUTPUT file; give the picture its own name");
    }
}
} // namespace

std::string Path::name() const
{
    if (isStream)
        return isInput ? "standard input" : "standard output";
    return file.getFullPathName().toStdString();
}

juce::File batchOutputFor (const Options& options, const Path& input)
{
    const auto name = input.file.getFileNameWithoutExtension();
    // getFileExtension includes the dot; this keeps what follows it, so 'song.flac' gives 'flac'
    // for {ext}.
    const auto extension = input.file.getFileExtension().fromFirstOccurrenceOf (".", false, false);
    const auto folder = input.file.getParentDirectory().getFileName();
    // Example: /music/live/song.flac with '{dir}-{name}.{ext}' becomes live-song.flac inside DIR;
    // with no pattern, the input's own file name is kept.
    const auto fileName = options.outputName.isEmpty() ? input.file.getFileName()
                                                       : substitute (options.outputName, name, extension, folder);
    return options.outputDir->getChildFile (fileName);
}

std::string usage()
{
    std::string text = "usage: orvan-render [options] INPUT OUTPUT\n"
                       "       orvan-render [options] --output-dir DIR INPUT...\n"
                       "Limits WAV, AIFF or FLAC files with the Orvan peak limiter. INPUT '-' reads a WAV\n"
                       "stream from standard input, OUTPUT '-' writes one to standard output.\n"
                       "\n";
    constexpr size_t helpColumn = 22;
    for (const auto& row : optionTable())
    {
        std::string left = "  " + row.names.front();
        for (size_t n = 1; n < row.names.size(); ++n)
            left += ", " + row.names[n];
        if (*row.valueName != 0)
            left += std::string (" ") + row.valueName;
        // Pads the left column to 22 characters, or to one space past it when it is longer; '
        // --output-name PAT' has 19 characters and gets 3 spaces.
        left.resize (std::max (left.size() + 1, helpColumn), ' ');
        for (const auto& line : juce::StringArray::fromLines (juce::String (row.help)))
        {
            text += left + line.toStdString() + "\n";
            // Further lines of a multi-line help text start at the help column, under the first
            // line.
            left.assign (helpColumn, ' ');
        }
    }
    text += "The output's extension picks its container: .wav, .aiff, .aif or .flac.\n"
            "Exit status: 0 done, 1 a file failed, 2 a command line that cannot be used.\n";
    return text;
}

std::string versionText()
{
    return std::string ("orvan-render ") + ORVAN_VERSION + "\n";
}

Options parseArguments (const std::vector<std::string>& args)
{
    Given given;
    readArguments (args, given);
    // Help, version and the target list return before any checks, so they work without files; an
    // unknown option has already thrown by this point.
    if (given.options.help || given.options.version || given.options.listTargets)
        return given.options;

    // applyTarget must come before checkCombinations, which tests the figures a target may have
    // set.
    applyTarget (given);
    checkCombinations (given);
    if (given.options.isBatch())
        checkBatch (given);
    else
        checkSingle (given);
    return given.options;
}
} // namespace orvan::render
