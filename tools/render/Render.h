#pragma once

// orvan-render: limits sound files with the plug-in's own processor, driven exactly as a
// host drives it. The whole tool, for its main and its tests.
#include "AudioFiles.h"
#include "Batch.h"
#include "DeliverySearch.h"
#include "DeliveryTargets.h"
#include "Loudness.h"
#include "LoudnessTarget.h"
#include "Options.h"
#include "RenderJob.h"
#include "RenderLoop.h"
#include "Report.h"

#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace orvan::render
{
// The whole tool: parses, renders, prints the report on `out` (on `err` when the audio
// goes to standard output) and any error on `err`, and returns the exit status. Standard
// input is read from `in`, standard output's audio written to `out`.
int runCommandLine (const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                    const Progress& progress = {});
int runCommandLine (const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const Progress& progress = {});
} // namespace orvan::render
