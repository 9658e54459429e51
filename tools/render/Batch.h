#pragma once

#include "Options.h"
#include "Report.h"

#include <functional>
#include <ostream>
#include <vector>

// Many files in one call: each INPUT rendered into the output folder, several side by side,
// each with a processor of its own. A file that fails is reported and skipped; the others
// go on. The results come in the order the files were given, whatever finished first.
namespace orvan::render
{
std::vector<BatchResult> renderBatch (const Options& options);

// The batch as an album: one gain and one level for every file, chosen so that the files
// together, measured as one programme, meet the loudness target and each file the true-peak
// limit. Every file is rendered at the same settings in each pass, so the files keep their
// loudness relative to each other. Nothing is written until the settings are found, and a
// file that fails fails the album: then no file is written and `album.error` says why.
std::vector<BatchResult> renderAlbum (const Options& options, AlbumSummary& album);

// The number of files rendered at once: -j, or one per core.
int jobsFor (const Options& options);
} // namespace orvan::render
