#include "llm/LlamaLog.h"

#include <mutex>

#include "llama.h"

namespace {

thread_local QString lastErrorText;

void keepErrors(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || !text)
        return;
    lastErrorText = QString::fromUtf8(text).trimmed();
}

} // namespace

void LlamaLog::keepErrorsOnly() {
    static std::once_flag once;
    std::call_once(once, [] { llama_log_set(&keepErrors, nullptr); });
}

QString LlamaLog::lastError() {
    return lastErrorText;
}

void LlamaLog::clearLastError() {
    lastErrorText.clear();
}
