/*
 * Replaces the binary's global operator new and delete functions. Each new goes through one
 * routine that adds one to the calling thread's count while that thread is counting, then takes
 * memory from malloc or aligned_alloc. Each delete returns memory to free. startCounting zeroes
 * the count and switches counting on, and stopCounting switches it off and returns the total, so a
 * test brackets the code it checks between the two calls on one thread.
 */
#include "CountingAllocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;

void* allocate (std::size_t size, std::size_t alignment = 0)
{
    if (counting)
        ++allocations;
    // Only an over-aligned request uses aligned_alloc, with its size rounded up to a multiple of
    // the alignment: 100 bytes at an alignment of 64 become 128.
    if (alignment > alignof (std::max_align_t))
        return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
    // A request of zero bytes still gets a block of its own.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
{
    if (void* p = allocate (size, alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace

void countingAllocator::startCounting() noexcept
{
    allocations = 0;
    counting = true;
}

long countingAllocator::stopCounting() noexcept
{
    counting = false;
    return allocations;
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
