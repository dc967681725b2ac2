#pragma once

#include <cstdint>
#include <functional>

struct GgufTensorSource;

// Produces the GGUF bytes of one planned tensor from its source weights, a
// few megabytes of rows at a time, and lets the source's pages go once they
// are used, so a tensor of any size passes through a small buffer.
class GgufTensorEncoder {
public:
    struct Counts {
        int64_t q4_1Blocks = 0;
        // Group scales and biases f16 cannot hold exactly.
        int64_t inexactScales = 0;
    };

    // Receives the bytes in order; false stops the encoding.
    using Sink = std::function<bool(const char* data, int64_t size)>;

    // False when the sink refused a piece.
    static bool encode(const GgufTensorSource& tensor, const Sink& sink, Counts& counts);
};
