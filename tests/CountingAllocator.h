#pragma once

// A binary that links CountingAllocator.cpp has its global allocation functions replaced by
// ones that count what the calling thread allocates; the plug-in's own binary, loaded into
// that process, calls them as well. Counting is per thread, so other threads' allocations
// never show.
namespace countingAllocator
{
// Starts counting the calling thread's allocations from zero.
void startCounting() noexcept;
// Stops counting and returns how many allocations the calling thread made since the start.
long stopCounting() noexcept;
} // namespace countingAllocator
