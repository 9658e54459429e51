#include "Options.h"

#include "AudioFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unistd.h>

namespace orvan::render
{
namespace
{
constexpr int maximumBlockSize = 1 << 20;

bool parseNumber (const std::string& text, double& value)
{
    if (text.empty() || std::isspace ((unsigned char) text.front()))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod (text.c_str(), &end);
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite (value);
}

bool parseWhole (const std::string& text, int low, int high, int& value)
{
    double number = 0.0;
    if (! parseNumber (text, number) || number != std::floor (number) || number < low || number > high)
        return false;
    value = (int) number;
    return true;
}

bool checkOutputDir (const juce::File& dir, const std::string& text, std::string& error)
{
    if (! dir.exists())
        error = "--output-dir: " + text + ": the folder does not exist";
    else if (! dir.isDirectory())
        error = "--output-dir: " + text + ": is a file, not a folder";
    else if (::access (dir.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        error = "--output-dir: " + text + ": cannot be written (" + std::strerror (errno) + ")";
    else
        return true;
    return false;
}

juce::String substitute (const juce::String& pattern, const juce::String& name, const juce::String& extension)
{
    return pattern.replace ("{name}", name).replace ("{ext}", extension);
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
    const auto extension = input.file.getFileExtension().fromFirstOccurrenceOf (".", false, false);
    const auto fileName = options.outputName.isEmpty() ? input.file.getFileName()
                                                       : substitute (options.outputName, name, extension);
    return options.outputDir->getChildFile (fileName);
}

std::string usage()
{
    return "usage: orvan-render [options] INPUT OUTPUT\n"
           "       orvan-render [options] --output-dir DIR INPUT...\n"
           "Limits WAV, AIFF or FLAC files with the Orvan peak limiter. INPUT '-' reads a WAV\n"
           "stream from standard input, OUTPUT '-' writes one to standard output.\n"
           "\n"
           "  --level DB          ceiling, -6.0 to 0.0 dB (default -0.1)\n"
           "  --gain DB           drive: gain before the limiter, -24 to +24 dB (default 0)\n"
           "  --loudness LUFS     choose the gain that brings the output to this integrated\n"
           "                      loudness (within 0.1 LU, at most 10 renders)\n"
           "  --off               switch the limiter off: the audio passes untouched\n"
           "  --keep-latency      keep the 30 ms lookahead delay in the output\n"
           "  --block N           host block size in frames (default 512)\n"
           "  --float             write 32-bit float samples (WAV)\n"
           "  --plot FILE.png     draw the waveforms and the gain reduction\n"
           "  --output-dir DIR    render every INPUT into DIR (a batch)\n"
           "  --output-name PAT   a batch's output names: {name} and {ext} are the input's\n"
           "                      (default: the input's own name)\n"
           "  -j, --jobs N        files rendered at once in a batch (default: one per core)\n"
           "  --json              print the report as JSON (a batch: one line per file)\n"
           "  -h, --help          show this help\n"
           "The output's extension picks its container: .wav, .aiff, .aif or .flac.\n";
}

std::optional<Options> parseArguments (const std::vector<std::string>& args, std::string& error)
{
    Options options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    std::string outputDirText;
    bool gainGiven = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            positional.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        std::string value;
        bool hasInlineValue = false;
        if (const auto eq = arg.find ('='); arg.rfind ("--", 0) == 0 && eq != std::string::npos)
        {
            value = arg.substr (eq + 1);
            arg = arg.substr (0, eq);
            hasInlineValue = true;
        }
        else if (arg.size() > 2 && arg.rfind ("-j", 0) == 0)
        {
            value = arg.substr (2);
            arg = "-j";
            hasInlineValue = true;
        }

        const auto takeValue = [&] (std::string& out) -> bool
        {
            if (hasInlineValue)
            {
                out = value;
                return true;
            }
            if (i + 1 >= args.size())
            {
                error = arg + ": needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        const auto noValue = [&]() -> bool
        {
            if (hasInlineValue)
                error = arg + ": takes no value";
            return ! hasInlineValue;
        };

        std::string text;
        if (arg == "--level")
        {
            if (! takeValue (text))
                return std::nullopt;
            double level = 0.0;
            if (! parseNumber (text, level))
            {
                error = "--level: '" + text + "' is not a number of dB";
                return std::nullopt;
            }
            if (level < -6.0 || level > 0.0)
            {
                error = "--level: " + text + " dB is outside the range -6.0 to 0.0 dB";
                return std::nullopt;
            }
            options.levelDb = level;
        }
        else if (arg == "--gain")
        {
            if (! takeValue (text))
                return std::nullopt;
            double gain = 0.0;
            if (! parseNumber (text, gain))
            {
                error = "--gain: '" + text + "' is not a number of dB";
                return std::nullopt;
            }
            if (std::fabs (gain) > maximumGainDb)
            {
                error = "--gain: " + text + " dB is outside the range -24 to +24 dB";
                return std::nullopt;
            }
            options.gainDb = gain;
            gainGiven = true;
        }
        else if (arg == "--loudness")
        {
            if (! takeValue (text))
                return std::nullopt;
            double target = 0.0;
            if (! parseNumber (text, target))
            {
                error = "--loudness: '" + text + "' is not a loudness in LUFS";
                return std::nullopt;
            }
            if (target < -60.0 || target > 0.0)
            {
                error = "--loudness: " + text + " LUFS is outside the range -60 to 0 LUFS";
                return std::nullopt;
            }
            options.loudnessLufs = target;
        }
        else if (arg == "--block")
        {
            if (! takeValue (text))
                return std::nullopt;
            if (! parseWhole (text, 1, maximumBlockSize, options.blockSize))
            {
                error = "--block: '" + text + "' is not a block size from 1 to " + std::to_string (maximumBlockSize);
                return std::nullopt;
            }
        }
        else if (arg == "-j" || arg == "--jobs")
        {
            if (! takeValue (text))
                return std::nullopt;
            if (! parseWhole (text, 1, maximumJobs, options.jobs))
            {
                error = arg + ": '" + text + "' is not a number of jobs from 1 to " + std::to_string (maximumJobs);
                return std::nullopt;
            }
        }
        else if (arg == "--plot")
        {
            if (! takeValue (text))
                return std::nullopt;
            if (text.empty())
            {
                error = "--plot: needs a file name";
                return std::nullopt;
            }
            options.plot = juce::File::getCurrentWorkingDirectory().getChildFile (text);
        }
        else if (arg == "--output-dir")
        {
            if (! takeValue (outputDirText))
                return std::nullopt;
            if (outputDirText.empty())
            {
                error = "--output-dir: needs a folder";
                return std::nullopt;
            }
            options.outputDir = juce::File::getCurrentWorkingDirectory().getChildFile (outputDirText);
        }
        else if (arg == "--output-name")
        {
            if (! takeValue (text))
                return std::nullopt;
            if (text.empty() || text.find ('/') != std::string::npos || text == "." || text == "..")
            {
                error = "--output-name: '" + text + "' is not a file name (no folders; use --output-dir)";
                return std::nullopt;
            }
            options.outputName = juce::String::fromUTF8 (text.c_str());
        }
        else if (arg == "--off" || arg == "--keep-latency" || arg == "--float" || arg == "--json"
                 || arg == "--help" || arg == "-h")
        {
            if (! noValue())
                return std::nullopt;
            if (arg == "--off")
                options.enabled = false;
            else if (arg == "--keep-latency")
                options.keepLatency = true;
            else if (arg == "--float")
                options.floatOutput = true;
            else if (arg == "--json")
                options.json = true;
            else
                options.help = true;
        }
        else
        {
            error = arg + ": unknown option (see --help)";
            return std::nullopt;
        }
    }

    if (options.help)
        return options;

    if (options.loudnessLufs && gainGiven)
    {
        error = "--loudness chooses the gain itself; give --gain or --loudness, not both";
        return std::nullopt;
    }
    if (options.loudnessLufs && ! options.enabled)
    {
        error = "--loudness needs the limiter on; it cannot be used with --off";
        return std::nullopt;
    }
    for (const auto& p : positional)
        if (p.empty())
        {
            error = "a file name is empty";
            return std::nullopt;
        }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto pathOf = [&] (const std::string& text, bool isInput)
    {
        Path p;
        p.isInput = isInput;
        p.isStream = text == "-";
        if (! p.isStream)
            p.file = cwd.getChildFile (juce::String::fromUTF8 (text.c_str()));
        return p;
    };

    if (options.isBatch())
    {
        if (! checkOutputDir (*options.outputDir, outputDirText, error))
            return std::nullopt;
        if (options.plot)
        {
            error = "--plot draws one render; it cannot be used with --output-dir";
            return std::nullopt;
        }
        if (positional.empty())
        {
            error = "--output-dir: needs at least one INPUT file";
            return std::nullopt;
        }
        // A pattern with a fixed extension is checked once, before any file is read.
        if (options.outputName.isNotEmpty())
        {
            const auto sample = juce::File ("/" + substitute (options.outputName, "x", "wav"));
            const auto extension = sample.getFileExtension().toLowerCase();
            if (extension != ".wav" && extension != ".aiff" && extension != ".aif" && extension != ".flac")
            {
                error = "--output-name: '" + options.outputName.toStdString() + "' does not end in "
                        + supportedExtensions + " (or {ext})";
                return std::nullopt;
            }
        }
        std::set<std::string> outputs;
        for (const auto& text : positional)
        {
            const auto input = pathOf (text, true);
            if (input.isStream)
            {
                error = "standard input ('-') cannot be part of a batch";
                return std::nullopt;
            }
            const auto output = batchOutputFor (options, input).getFullPathName().toStdString();
            if (! outputs.insert (output).second)
            {
                error = output + ": two INPUT files would both be written here; use --output-name with {name}";
                return std::nullopt;
            }
            options.inputs.push_back (input);
        }
        return options;
    }

    if (options.jobs != 0)
    {
        error = "-j: renders files side by side in a batch; use it with --output-dir";
        return std::nullopt;
    }
    if (options.outputName.isNotEmpty())
    {
        error = "--output-name: names a batch's files; use it with --output-dir";
        return std::nullopt;
    }
    if (positional.size() != 2)
    {
        error = positional.size() < 2 ? "needs an INPUT and an OUTPUT file (see --help)"
                                      : "takes one INPUT and one OUTPUT file; '" + positional[2] + "' is one too many (for several files use --output-dir)";
        return std::nullopt;
    }
    options.inputs.push_back (pathOf (positional[0], true));
    options.output = pathOf (positional[1], false);
    return options;
}
} // namespace orvan::render
