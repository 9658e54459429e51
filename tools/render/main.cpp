/*
 * Runs the render tool from the command line: it installs interrupt handlers, starts the JUCE
 * framework, then passes the arguments and standard streams to runCommandLine, whose result
 * becomes the exit code. A progress bar is supplied only when standard error is a terminal.
 */
#include "Render.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
// A bar on standard error, drawn over itself; only for a terminal, so logs and pipes
// stay clean.
void showProgress (double fraction)
{
    constexpr int width = 40;
    // Kept across calls so the bar is redrawn only when the whole percent changes: fractions 0.503
    // and 0.509 both give 50, so the second returns early.
    static int shownPercent = -1;
    const int percent = (int) (fraction * 100.0);
    if (percent == shownPercent)
        return;
    shownPercent = percent;
    const int filled = (int) (fraction * width);
    std::string bar (width, ' ');
    for (int i = 0; i < filled; ++i)
        bar[(size_t) i] = '#';
    std::fprintf (stderr, "\r  [%s] %3d%%", bar.c_str(), percent);
    if (fraction >= 1.0)
        std::fprintf (stderr, "\r%*s\r", width + 10, "");
    std::fflush (stderr);
}
} // namespace

int main (int argc, char** argv)
{
    orvan::render::installInterruptHandlers();
    juce::ScopedJuceInitialiser_GUI framework;

    std::vector<std::string> args (argv + 1, argv + argc);
    orvan::render::Progress progress;
    // Otherwise progress stays as constructed, and no bar is drawn.
    if (::isatty (STDERR_FILENO))
        progress = showProgress;
    return orvan::render::runCommandLine (args, std::cin, std::cout, std::cerr, progress);
}
