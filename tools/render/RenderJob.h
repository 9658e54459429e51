#pragma once

#include "DeliverySearch.h"
#include "Options.h"
#include "RenderLoop.h"
#include "Report.h"

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

// One file from start to finish: open and check the input and the output's name, render it
// once at the asked settings or as often as a delivery spec needs, draw the picture, and
// only then move the finished files into place.
namespace orvan::render
{
// One file opened for rendering, as often as a search needs: the input, where it goes and
// in which format, and the file of its latest render until it is committed.
class FileJob
{
public:
    // Opens the input and checks the output's and the picture's names and the output format.
    static std::unique_ptr<FileJob> open (const Options& options, const Path& input, const Path& output,
                                          const std::optional<juce::File>& plot, std::istream& in, std::string& error);

    // Renders at a gain and level with the options' other settings; the file stays pending.
    std::optional<Rendered> render (double gainDb, std::optional<double> levelDb, Metering metering, bool measureInput,
                                    std::string& error, const Progress& progress = {});

    const Input& input() const noexcept { return *source; }
    const Path& inputPath() const noexcept { return inputName; }
    const Path& output() const noexcept { return destination; }
    const OutputFormat& format() const noexcept { return chosen; }
    PendingOutput& pending() noexcept { return audioFile; }

    // What the reader and the format choice want the user to know, one line each.
    std::vector<std::string> notices() const;

    // Fills the report's account of what was done beyond the figures: the targets, the
    // search, whether samples were clipped, the notices.
    void describe (Report& report, int renders) const;

private:
    FileJob (const Options& o) : options (o) {}

    const Options& options;
    Path inputName, destination;
    std::unique_ptr<Input> source;
    OutputFormat chosen;
    PendingOutput audioFile;
    bool drawsPlot = false;
};

// The goal the options set: a loudness, a true-peak limit, or neither (a plain render).
DeliveryGoal goalFor (const Options& options);

// Renders `input` to `output` (and `plot`, if any) as the options say. Standard input is
// read from `in`, standard output written to `out`. Returns the report, or a one-line error;
// on failure no file is left behind and no existing one is touched.
std::optional<Report> renderFile (const Options& options, const Path& input, const Path& output,
                                  const std::optional<juce::File>& plot, std::istream& in, std::ostream& out,
                                  std::string& error, const Progress& progress = {});
} // namespace orvan::render
