// A counting replacement of the global operator new and delete. Failure to allocate ends the
// program: the benchmarks have no use for an allocation that fails.
#include "bench/AllocCount.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace
{
// Shared by every form of operator new. Relaxed ordering is enough, since the counter guards no
// other data and only its total matters. Its constant initialization lets allocations made by
// static constructors before main be counted too.
std::atomic<uint64_t> g_allocations{0};

void* Allocate(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the check below would take for exhausted memory, so an
    // empty request asks for one byte.
    void* p = std::malloc(size != 0 ? size : 1);
    if (!p)
    {
        std::fputs("out of memory\n", stderr);
        std::abort();
    }
    return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(alignment);
    // Rounds up by integer division: 20 bytes at alignment 16 give (20 + 15) / 16 * 16 = 32, and 0
    // bytes at alignment 64 give 64.
    const std::size_t rounded = ((size != 0 ? size : 1) + a - 1) / a * a; // aligned_alloc wants a multiple
    void* p = std::aligned_alloc(a, rounded);
    if (!p)
    {
        std::fputs("out of memory\n", stderr);
        std::abort();
    }
    return p;
}
} // namespace

uint64_t AllocationCount()
{
    // The total never goes down when memory is freed, so a benchmark must compare a reading before
    // the measured code with one after it.
    return g_allocations.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms don't return null here: Allocate either succeeds or aborts, and it throws
// nothing that noexcept would have to stop.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, a);
}

// Blocks from malloc and from aligned_alloc are both released by free, so each form ignores its
// size and alignment. Changing the allocator behind Allocate or AllocateAligned means changing
// these with it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
