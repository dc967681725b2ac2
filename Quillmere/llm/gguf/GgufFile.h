#pragma once

#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QString>

#include "ggml-cpp.h"

// A GGUF file as ggml and llama.cpp read it.
class GgufFile {
public:
    // The file's header as ggml reads it (metadata and tensor descriptions,
    // not the data), checked against the file: every tensor's data lies
    // within it. Null, with the reason for the user, when the file cannot be
    // read, its header is damaged or the file is cut short.
    static gguf_context_ptr readHeader(const QString& path, QString* errorDescription);

    // Whether llama.cpp's own loader takes the file: its architecture,
    // hyperparameters, vocabulary size and every tensor's name and shape as
    // the architecture wants them. Neither reads nor allocates the weights.
    static bool loadsInLlama(const QString& path);

    // Receives bytes in order; false stops the writing.
    using Sink = std::function<bool(const char* data, int64_t size)>;

    // Writes the header as ggml lays it out, up to where the first tensor's
    // data starts, in pieces. False when the sink refused one.
    static bool writeHeader(const gguf_context* header, const Sink& sink);

    // A string entry of the metadata; empty when missing or not a string.
    static QByteArray stringValue(const gguf_context* header, const char* key);
};
