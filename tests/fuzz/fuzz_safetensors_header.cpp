// libFuzzer target for the safetensors header parser (not built by default:
// configure with -DQUILLMERE_FUZZ=ON and CXX=clang++, then run
// tests/fuzz_safetensors_header on a folder of sample files).
#include <cstddef>
#include <cstdint>

#include <QString>

#include "llm/SafeTensorsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString error;
    const auto header = SafeTensorsFile::parseHeader(data, int64_t(size), &error);
    if (header) {
        const int64_t dataSize = int64_t(size) - header->dataOffset;
        for (const TensorInfo& tensor : header->tensors) {
            if (tensor.begin < 0 || tensor.end > dataSize || tensor.begin > tensor.end)
                __builtin_trap();
        }
    }
    return 0;
}
