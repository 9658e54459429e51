#pragma once

#include "Options.h"
#include "Report.h"

#include <ostream>
#include <vector>

// Many files in one call: each INPUT rendered into the output folder, several side by side,
// each with a processor of its own. A file that fails is reported and skipped; the others
// go on. The results come in the order the files were given, whatever finished first.
namespace orvan::render
{
std::vector<BatchResult> renderBatch (const Options& options);

// The number of files rendered at once: -j, or one per core.
int jobsFor (const Options& options);
} // namespace orvan::render
