#include "Render.h"

#include <new>
#include <optional>

namespace orvan::render
{
namespace
{
// Tells, on standard error, what the files' reports noticed and what failed; returns whether
// anything failed. An album's failure is told once; each file's own only when it is another.
bool tellBatchProblems (const Options& options, const std::vector<BatchResult>& results, const AlbumSummary& album,
                        std::ostream& err)
{
    for (const auto& r : results)
        if (r.report)
            for (const auto& notice : r.report->notices)
                err << "orvan-render: " << notice << "\n";
    bool failed = ! album.error.empty();
    if (failed)
        err << "orvan-render: " << album.error << "\n";
    for (const auto& r : results)
        if (! r.report)
        {
            if (! options.album || (r.error != album.error && r.error.rfind ("not written:", 0) != 0))
                err << "orvan-render: " << r.error << "\n";
            failed = true;
        }
    err << std::flush;
    return failed;
}

// The batch's results: a table, or one JSON line per file and then the album's.
void printBatchResults (const Options& options, const std::vector<BatchResult>& results, const AlbumSummary& album,
                        std::ostream& out)
{
    if (options.json)
    {
        for (const auto& r : results)
            out << formatBatchJsonLine (r) << "\n";
        if (options.album)
            out << formatAlbumJsonLine (album) << "\n";
    }
    else
        out << formatBatchTable (results, options.album ? &album : nullptr);
    out << std::flush;
}

int runBatch (const Options& options, std::ostream& out, std::ostream& err)
{
    AlbumSummary album;
    const auto results = options.album ? renderAlbum (options, album) : renderBatch (options);
    const bool failed = tellBatchProblems (options, results, album, err);
    printBatchResults (options, results, album, out);
    return failed ? 1 : 0;
}

// The report of one file, as JSON or for a person with where the files went.
void printReport (const Options& options, const Report& report, std::ostream& stream)
{
    if (options.json)
    {
        stream << formatJson (report) << std::endl;
        return;
    }
    stream << formatHuman (report);
    if (! options.output.isStream)
        stream << "  output: " << options.output.file.getFullPathName() << "\n";
    if (options.plot)
        stream << "  plot:   " << options.plot->getFullPathName() << "\n";
    stream << std::flush;
}

int runSingle (const Options& options, std::istream& in, std::ostream& out, std::ostream& err, const Progress& progress)
{
    std::string error;
    const auto& output = options.output;
    const auto report = renderFile (options, options.inputs.front(), output, options.plot, in, out, error, progress);
    if (! report)
    {
        err << "orvan-render: " << error << std::endl;
        return 1;
    }
    for (const auto& notice : report->notices)
        err << "orvan-render: " << notice << "\n";

    // The audio owns standard output when it goes there; the report moves to standard error.
    printReport (options, *report, output.isStream ? err : out);
    return 0;
}

int runUnguarded (const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                  const Progress& progress)
{
    std::optional<Options> options;
    try
    {
        options = parseArguments (args);
    }
    catch (const UsageError& e)
    {
        err << "orvan-render: " << e.what() << std::endl;
        return 2;
    }
    if (options->help || options->version || options->listTargets)
    {
        out << (options->help ? usage() : options->version ? versionText() : formatDeliveryTargets()) << std::flush;
        return 0;
    }
    return options->isBatch() ? runBatch (*options, out, err) : runSingle (*options, in, out, err, progress);
}
} // namespace

int runCommandLine (const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                    const Progress& progress)
{
    // Anything thrown (memory exhausted by an absurd header, a failing library) unwinds
    // through the partial files, which remove themselves, and ends as one line like any
    // other failure instead of an abort that leaves them behind.
    try
    {
        return runUnguarded (args, in, out, err, progress);
    }
    catch (const std::bad_alloc&)
    {
        err << "orvan-render: out of memory" << std::endl;
    }
    catch (const std::exception& e)
    {
        err << "orvan-render: " << e.what() << std::endl;
    }
    catch (...)
    {
        err << "orvan-render: stopped by an unexpected error" << std::endl;
    }
    return 1;
}

int runCommandLine (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Progress& progress)
{
    std::istringstream nothing;
    return runCommandLine (args, nothing, out, err, progress);
}
} // namespace orvan::render
