#include "llm/gguf/GgufFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "llama.h"

#include "llm/LlamaLog.h"

gguf_context_ptr GgufFile::readHeader(const QString& path, QString* errorDescription) {
    const auto fail = [&](const QString& text) {
        if (errorDescription)
            *errorDescription = text;
        return gguf_context_ptr();
    };
    const std::unique_ptr<FILE, int (*)(FILE*)> file(
        std::fopen(QFile::encodeName(path).constData(), "rbe"), &std::fclose);
    struct stat status {};
    if (!file || ::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
        return fail(QStringLiteral("无法读取 %1").arg(QFileInfo(path).fileName()));

    gguf_context_ptr header(
        gguf_init_from_file_ptr(file.get(), {.no_alloc = true, .ctx = nullptr}));
    if (!header)
        return fail(QStringLiteral("GGUF 文件头无效"));
    // ggml checks the header against itself; whether the data is all there
    // is for the reader to see.
    const uint64_t dataBytes = uint64_t(status.st_size) - gguf_get_data_offset(header.get());
    for (int64_t i = 0; i < gguf_get_n_tensors(header.get()); ++i) {
        if (gguf_get_tensor_offset(header.get(), i) + gguf_get_tensor_size(header.get(), i) >
            dataBytes)
            return fail(QStringLiteral("GGUF 文件不完整: 张量 %1 超出文件末尾")
                            .arg(QString::fromUtf8(gguf_get_tensor_name(header.get(), i))));
    }
    return header;
}

bool GgufFile::loadsInLlama(const QString& path) {
    LlamaLog::keepErrorsOnly();
    llama_model_params parameters = llama_model_default_params();
    // Descriptions only: no weight is mapped, read or allocated.
    parameters.no_alloc = true;
    parameters.load_mode = LLAMA_LOAD_MODE_NONE;
    parameters.lazy_mode = LLAMA_LAZY_MODE_OFF;
    parameters.use_extra_bufts = false;
    parameters.n_gpu_layers = 0;
    parameters.progress_callback = [](float, void*) { return true; };
    // The vocabulary is taken as a count of tokens, which the token
    // embedding's shape is checked against: its pieces are a placeholder,
    // the same for every model, and llama.cpp's tables of them would take
    // more memory than writing the file does.
    llama_model_kv_override overrides[2] = {}; // ended by an empty key
    overrides[0].tag = LLAMA_KV_OVERRIDE_TYPE_STR;
    std::strcpy(overrides[0].key, "tokenizer.ggml.model");
    std::strcpy(overrides[0].val_str, "no_vocab");
    parameters.kv_overrides = overrides;
    llama_model* model =
        llama_model_load_from_file(QFile::encodeName(path).constData(), parameters);
    if (!model)
        return false;
    llama_model_free(model);
    return true;
}

bool GgufFile::writeHeader(const gguf_context* header, const Sink& sink) {
    // ggml writes to a stdio stream: this one hands the bytes to the sink, and
    // takes none after its first refusal.
    struct Target {
        const Sink& sink;
        bool refused = false;
    } target{sink};
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        auto& to = *static_cast<Target*>(cookie);
        to.refused = to.refused || !to.sink(data, int64_t(size));
        return to.refused ? 0 : ssize_t(size);
    };
    FILE* stream = fopencookie(&target, "w", io);
    if (!stream)
        return false;
    const bool written = gguf_write_to_file_ptr(header, stream, /*only_meta=*/true);
    const bool flushed = std::fclose(stream) == 0;
    return written && flushed && !target.refused;
}

QByteArray GgufFile::stringValue(const gguf_context* header, const char* key) {
    const int64_t id = gguf_find_key(header, key);
    if (id < 0 || gguf_get_kv_type(header, id) != GGUF_TYPE_STRING)
        return {};
    return QByteArray(gguf_get_val_str(header, id));
}
