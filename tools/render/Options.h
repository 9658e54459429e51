#pragma once

#include "PluginParameters.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What the command line asks for, checked before anything is read or written.
namespace orvan::render
{
constexpr int maximumJobs = 64;
constexpr double maximumGainDb = 24.0;

// The level parameter's range and step, as the true-peak search walks it.
constexpr double lowestLevelDb = orvan::parameters::levelMinimumDb;
constexpr double highestLevelDb = orvan::parameters::levelMaximumDb;
constexpr int levelStepsPerDb = orvan::parameters::levelStepsPerDb;

// A command line that cannot be used: one line, exit status 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A file named on the command line, or "-" for standard input (as INPUT) or standard
// output (as OUTPUT).
struct Path
{
    juce::File file;
    bool isStream = false;
    bool isInput = true;

    // As errors and reports name it: the full path, or the stream.
    std::string name() const;
};

struct Options
{
    std::vector<Path> inputs;
    Path output;                          // one INPUT, one OUTPUT
    std::optional<juce::File> outputDir;  // a batch: every INPUT into this folder
    juce::String outputName;              // a batch's name pattern; empty: the input's name
    std::optional<double> levelDb;        // absent: the parameter's default
    bool enabled = true;
    bool keepLatency = false;
    int blockSize = 512;
    bool floatOutput = false;
    std::optional<juce::File> plot;
    double gainDb = 0.0;                  // before the limiter, as a gain plug-in in front of it
    std::optional<double> loudnessLufs;   // output integrated loudness to reach by choosing the gain
    std::optional<double> truePeakDbtp;   // output true peak not to exceed, by choosing the level
    std::string targetName;               // the named delivery spec the figures came from, or empty
    bool album = false;                   // a batch: one gain and level for every file
    int jobs = 0;                         // files rendered at once; 0: one per core
    bool json = false;
    bool help = false;
    bool version = false;
    bool listTargets = false;

    bool isBatch() const noexcept { return outputDir.has_value(); }
};

// Parses the arguments after the program name; throws UsageError with the one-line message.
Options parseArguments (const std::vector<std::string>& args);

// A batch's output file for one input: the pattern's {name}, {ext} and {dir} replaced by the
// input's name without its extension, its extension without the dot, and the name of the
// folder it is in.
juce::File batchOutputFor (const Options& options, const Path& input);

std::string usage();
std::string versionText();
} // namespace orvan::render
