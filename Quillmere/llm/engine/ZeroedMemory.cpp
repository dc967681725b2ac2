#include "llm/engine/ZeroedMemory.h"

#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "ggml-backend.h"

void ZeroedMemory::zero(void* data, std::size_t size) {
    auto* const bytes = static_cast<std::byte*>(data);
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t firstPage = (begin + page - 1) / page * page;
    const std::uintptr_t endOfPages = (begin + size) / page * page;
    if (size <= kReleaseAbove || endOfPages <= firstPage) {
        std::memset(bytes, 0, size);
        return;
    }
    const std::size_t head = firstPage - begin;
    const std::size_t pages = endOfPages - firstPage;
    std::memset(bytes, 0, head);
    std::memset(bytes + head + pages, 0, size - head - pages);
    // Private anonymous pages read as zeros once released; should the kernel
    // refuse (a locked range), they are written instead.
    if (madvise(bytes + head, pages, MADV_DONTNEED) != 0)
        std::memset(bytes + head, 0, pages);
}

// Linked with --wrap=ggml_backend_buffer_clear (cmake/LlamaCpp.cmake):
// llama.cpp's calls come here. Buffers of ggml's CPU type are malloc'd, 64-
// byte aligned (so their base is where the allocation starts), and their
// zeroing may release pages; anything else, or another value, is cleared by
// ggml as before.
extern "C" {

void __real_ggml_backend_buffer_clear(ggml_backend_buffer_t buffer, uint8_t value);

void __wrap_ggml_backend_buffer_clear(ggml_backend_buffer_t buffer, uint8_t value) {
    if (buffer && value == 0 &&
        ggml_backend_buffer_get_type(buffer) == ggml_backend_cpu_buffer_type()) {
        ZeroedMemory::zero(ggml_backend_buffer_get_base(buffer),
                           ggml_backend_buffer_get_size(buffer));
        return;
    }
    __real_ggml_backend_buffer_clear(buffer, value);
}

} // extern "C"
