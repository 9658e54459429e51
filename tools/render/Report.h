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
    std::optional<double> truePeakLimitDbtp;   // the true peak the level was chosen for
    std::string targetName;             // the named delivery spec, or empty
    bool levelChosen = false;           // the level was found by the true-peak search
    bool clipped = false;               // driven past full scale and cut there by the output format
    std::vector<std::string> notices;   // how the input was read or the output encoded, one line each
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

    // Whether the output meets the target; nothing when none was asked.
    std::optional<bool> loudnessMet() const;
    std::optional<bool> truePeakMet() const;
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

// A batch rendered as an album: its figures as one programme and the settings chosen for all.
struct AlbumSummary
{
    Measurement input, output;          // loudness of all files together; the largest true peak
    double maxGainReductionDb = 0.0;
    double gainDb = 0.0;
    double levelDb = 0.0;
    std::optional<double> targetLufs, truePeakLimitDbtp;
    std::string targetName;
    int renders = 0;                    // passes over every file
    int files = 0;
    std::string error;                  // why nothing was written, or empty

    std::optional<bool> loudnessMet() const;
    std::optional<bool> truePeakMet() const;
};

// The table; with an album, its line comes last.
std::string formatBatchTable (const std::vector<BatchResult>& results, const AlbumSummary* album = nullptr);
std::string formatBatchJsonLine (const BatchResult& result);
std::string formatAlbumJsonLine (const AlbumSummary& album);

// "+1.23" with the sign, "-inf" for silence, "n/a" when not measured.
std::string decibels (double value, const char* format = "%+.2f");
} // namespace orvan::render
