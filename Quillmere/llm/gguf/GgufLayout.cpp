#include "llm/gguf/GgufLayout.h"

#include "llm/gguf/GgufFile.h"

#include "gguf.h"

GgufLayout GgufLayout::of(const gguf_context* header) {
    GgufLayout layout;
    // Counted as it is written: ggml's own count makes a copy of it.
    GgufFile::writeHeader(header, [&](const char*, int64_t size) {
        layout.headerSize += size;
        return true;
    });
    layout.metadataCount = gguf_get_n_kv(header);
    const int64_t count = gguf_get_n_tensors(header);
    for (int64_t i = 0; i < count; ++i) {
        Tensor tensor;
        tensor.offset = int64_t(gguf_get_tensor_offset(header, i));
        tensor.size = int64_t(gguf_get_tensor_size(header, i));
        // The last tensor's data is padded too, as ggml writes it.
        tensor.end = i + 1 < count ? int64_t(gguf_get_tensor_offset(header, i + 1))
                                   : int64_t(GGML_PAD(tensor.offset + tensor.size,
                                                      int64_t(gguf_get_alignment(header))));
        layout.tensors.push_back(tensor);
    }
    layout.fileSize = layout.headerSize + (layout.tensors.empty() ? 0 : layout.tensors.back().end);
    return layout;
}
