#pragma once

#include <cstddef>

// Zeroes memory the cheap way for large buffers: whole pages go back to the
// kernel, which hands out fresh zero-filled ones when they are next touched,
// so a cleared buffer takes no memory until it is written. Only for memory
// of this process's private anonymous mappings (what malloc returns).
//
// llama.cpp clears every context's key/value cache as it makes it; the
// session sizes a context for the prompt, the reply and a next turn, and
// with a plain memset all of that room would be resident from the start.
// Its clears of host buffers come here (see the .cpp), so the room costs
// memory only as the conversation fills it.
class ZeroedMemory {
public:
    // Sets `size` bytes at `data` to zero.
    static void zero(void* data, std::size_t size);

    // Smaller spans are set with memset: releasing pages only pays on
    // buffers that may never be filled.
    static constexpr std::size_t kReleaseAbove = std::size_t(1) << 20;
};
