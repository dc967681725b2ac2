#pragma once

#include <cstdint>
#include <vector>

struct gguf_context;

// Where everything of a GGUF file goes, as ggml lays it out: the header, then
// each tensor's data on its own aligned offset. Taken from the header before
// it is written, so that the header (a vocabulary, mostly) need not stay in
// memory while the tensors' data follows it.
struct GgufLayout {
    struct Tensor {
        int64_t offset = 0; // in the data section
        int64_t size = 0;   // bytes of data
        int64_t end = 0;    // where the next tensor starts, or the data section ends
    };

    int64_t headerSize = 0; // up to where the first tensor's data starts
    int64_t fileSize = 0;
    int64_t metadataCount = 0;
    std::vector<Tensor> tensors;

    static GgufLayout of(const gguf_context* header);
};
