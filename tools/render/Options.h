#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// What the command line asks for, checked before anything is read or written.
namespace orvan::render
{
constexpr int maximumJobs = 64;
constexpr double maximumGainDb = 24.0;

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
    int jobs = 0;                         // files rendered at once; 0: one per core
    bool json = false;
    bool help = false;

    bool isBatch() const noexcept { return outputDir.has_value(); }
};

// Parses the arguments after the program name. On failure returns the one-line message.
std::optional<Options> parseArguments (const std::vector<std::string>& args, std::string& error);

// A batch's output file for one input: the pattern's {name} and {ext} replaced by the
// input's name without its extension and its extension without the dot.
juce::File batchOutputFor (const Options& options, const Path& input);

std::string usage();
} // namespace orvan::render
