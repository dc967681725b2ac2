/*
 * Puts its own versions of the C allocation functions in front of glibc's: each notes the
 * requested size, then passes the call on. The notes go into two process-wide atomics, so requests
 * from other threads count too, and two probes would share one record. The memory still comes from
 * glibc, so free needs no replacement.
 */
#include "AllocationProbe.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

// glibc's own allocator, under the names it exports for programs that put
// their own malloc in front of it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> s_watching{false};
std::atomic<std::size_t> s_largest{0};

void note(std::size_t size) {
    if (!s_watching.load(std::memory_order_relaxed))
        return;
    std::size_t seen = s_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once this size is stored or another
    // thread has stored one at least as large.
    while (size > seen && !s_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

} // namespace

extern "C" {

void* malloc(std::size_t size) {
    note(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    std::size_t total = 0;
    // An overflowing product counts as SIZE_MAX: with a 64-bit size_t, 2^63 items of 2 bytes would
    // otherwise wrap to 0 and go unnoticed.
    note(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    note(size);
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    note(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note(size);
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *out = pointer;
    return 0;
}

} // extern "C"

AllocationProbe::AllocationProbe() {
    // Cleared before watching starts, so no request noted by another thread is wiped.
    s_largest = 0;
    s_watching = true;
}

AllocationProbe::~AllocationProbe() {
    s_watching = false;
}

std::size_t AllocationProbe::largest() const {
    return s_largest.load();
}
