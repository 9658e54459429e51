#include "Render.h"

#include <new>
#include <optional>

namespace orvan::render
{
namespace
{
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

    if (options->isBatch())
    {
        AlbumSummary album;
        const auto results = options->album ? renderAlbum (*options, album) : renderBatch (*options);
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
                // An album's failure is told once, above; each file's own only when it is another.
                if (! options->album || (r.error != album.error && r.error.rfind ("not written:", 0) != 0))
                    err << "orvan-render: " << r.error << "\n";
                failed = true;
            }
        err << std::flush;
        if (options->json)
        {
            for (const auto& r : results)
                out << formatBatchJsonLine (r) << "\n";
            if (options->album)
                out << formatAlbumJsonLine (album) << "\n";
        }
        else
            out << formatBatchTable (results, options->album ? &album : nullptr);
        out << std::flush;
        return failed ? 1 : 0;
    }

    std::string error;
    const auto& input = options->inputs.front();
    const auto& output = options->output;
    const auto report = renderFile (*options, input, output, options->plot, in, out, error, progress);
    if (! report)
    {
        err << "orvan-render: " << error << std::endl;
        return 1;
    }
    for (const auto& notice : report->notices)
        err << "orvan-render: " << notice << "\n";

    // The audio owns standard output when it goes there; the report moves to standard error.
    auto& reportStream = output.isStream ? err : out;
    if (options->json)
        reportStream << formatJson (*report) << std::endl;
    else
    {
        reportStream << formatHuman (*report);
        if (! output.isStream)
            reportStream << "  output: " << output.file.getFullPathName() << "\n";
        if (options->plot)
            reportStream << "  plot:   " << options->plot->getFullPathName() << "\n";
        reportStream << std::flush;
    }
    return 0;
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
