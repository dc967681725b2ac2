#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>

#include "llm/CancellationToken.h"

// Turns a model folder as the 4-bit repositories ship it (config.json and
// group-quantised .safetensors) into "<folder>/model.gguf", the file the
// engine loads. 4-bit groups become Q4_1 blocks without re-quantising; other
// tensors keep their type. The file is written as "model.gguf.part" in the
// same folder, checked by reading it back, and only then renamed into place;
// after that the .safetensors (and their index) are removed. A failed or
// cancelled conversion leaves neither the temporary file nor a GGUF behind
// and keeps the .safetensors.
//
// run() blocks for as long as the conversion takes (seconds per gigabyte):
// call it off the GUI thread. It may be called from any thread, one
// conversion per folder at a time.
class GgufConversion {
public:
    struct Result {
        bool ok = false;
        QString errorText; // for the user, in Chinese; empty when ok
        QString ggufPath;  // the verified file when ok
        int64_t bytesWritten = 0;
        int tensorCount = 0;
        int64_t q4_1Blocks = 0;
        // Group scales and biases that f16 cannot hold exactly (outside its
        // normal range); they take f16's nearest value.
        int64_t inexactScales = 0;
    };

    // Called on the converting thread with the fraction done, 0 to 1, never
    // backwards.
    using ProgressHandler = std::function<void(double fraction)>;

    static QString fileName(); // "model.gguf"
    static QString ggufPath(const QString& modelDirectory);

    // Whether the folder still holds .safetensors weights: a model downloaded
    // before downloads were converted, or one whose conversion did not end.
    // (A finished conversion removes them.)
    static bool needsConversion(const QString& modelDirectory);

    // Converts the folder's model. Checks the whole config and every tensor's
    // header first, and that the disk has room for the output, before
    // writing. `progress` and `cancellation` may be empty.
    static Result run(const QString& modelDirectory, const ProgressHandler& progress = {},
                      const std::shared_ptr<CancellationToken>& cancellation = {});
};
