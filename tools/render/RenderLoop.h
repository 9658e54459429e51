#pragma once

#include "AudioFiles.h"
#include "Plot.h"
#include "Report.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// One pass of a file through the plug-in's own processor, driven exactly as a host drives
// it: created by the factory, parameters set through their objects as automation does,
// prepared at the file's rate, fed in host-sized single-precision blocks. Reading, the
// meters and writing run on other threads beside it (see RenderLoop.cpp).
namespace orvan::render
{
// Called with the fraction done, 0 to 1, at most a few hundred times per render.
using Progress = std::function<void (double)>;

struct RenderSettings
{
    std::optional<double> levelDb;   // absent: the parameter's default
    bool enabled = true;
    bool keepLatency = false;
    int blockSize = 512;
    double gainDb = 0.0;
    bool measureInput = true;        // false: the caller already knows the input's figures
    bool plot = false;
    Metering metering = Metering::full;   // what the meters measure, of the input and the output
};

// The linear factor of a gain in dB, as the render applies it.
double gainFactor (double gainDb) noexcept;

struct Rendered
{
    Report report;
    std::unique_ptr<PlotData> plot;
    std::shared_ptr<LoudnessMeter> outputMeter;   // kept, so that several files can be measured as one
};

// Renders the whole input into `destination` for `target` (created, written and finished,
// not yet committed) and measures it. The gain is a gain plug-in in front of the limiter: each
// sample, widened to double, times the factor, rounded once to the single precision a
// host passes on; a gain of 0 dB therefore changes no bit.
std::optional<Rendered> renderOnce (const Input& input, const OutputFormat& format, const RenderSettings& settings,
                                    const Path& target, PendingOutput& destination, std::string& error,
                                    const Progress& progress = {});

// Reads the input once and measures it, without rendering.
std::optional<Measurement> measure (const Input& input, std::string& error);
} // namespace orvan::render
