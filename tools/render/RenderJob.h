#pragma once

#include "Options.h"
#include "RenderLoop.h"
#include "Report.h"

#include <istream>
#include <optional>
#include <ostream>
#include <string>

// One file from start to finish: open and check the input and the output's name, render it
// once at the asked gain or as often as the loudness target needs, draw the picture, and
// only then move the finished files into place.
namespace orvan::render
{
// Renders `input` to `output` (and `plot`, if any) as the options say. Standard input is
// read from `in`, standard output written to `out`. Returns the report, or a one-line error;
// on failure no file is left behind and no existing one is touched.
std::optional<Report> renderFile (const Options& options, const Path& input, const Path& output,
                                  const std::optional<juce::File>& plot, std::istream& in, std::ostream& out,
                                  std::string& error, const Progress& progress = {});
} // namespace orvan::render
