#pragma once

#include "Loudness.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// What a render reports: for a person (text), for a program (JSON), and for a batch (a
// table, or one JSON object per line).
namespace orvan::render
{
struct Report
{
    std::string inputName, outputName;  // as given: a path, or a standard stream
    Measurement input, output;          // the input as read, before any gain; the output as written
    double gainDb = 0.0;                // applied before the limiter
    std::optional<double> targetLufs;   // the loudness the gain was chosen for
    int renders = 1;                    // passes through the limiter it took
    double maxGainReductionDb = 0.0;
    double levelDb = 0.0;               // the level as the parameter holds it, widened
    bool enabled = true;
    int latencySamples = 0;             // the delay the processor put on the audio
    bool compensated = false;           // true when that delay was taken out of the file
    juce::int64 frames = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::String outputFormat;          // e.g. "16-bit WAV"
    double seconds = 0.0;               // wall time of the render(s)
    double realtimeFactor = 0.0;
};

std::string formatJson (const Report& report);
std::string formatHuman (const Report& report);

// One file of a batch: its report, or why it failed.
struct BatchResult
{
    std::string inputName, outputName;
    std::optional<Report> report;
    std::string error;
};

std::string formatBatchTable (const std::vector<BatchResult>& results);
std::string formatBatchJsonLine (const BatchResult& result);

// "+1.23" with the sign, "-inf" for silence, "n/a" when not measured.
std::string decibels (double value, const char* format = "%+.2f");
} // namespace orvan::render
