/*
 * Loads a GGUF file through llama.cpp for CPU use and owns the resulting handle until destruction.
 * load() prepares the backend once per process, lets the caller stop the load through a progress
 * callback, and turns a failure into nullptr with a text. The constructor reads the model's fixed
 * sizes once, so later queries need no library call.
 */
#include "llm/engine/LlamaModel.h"

#include <mutex>

#include <QFile>
#include <QFileInfo>

#include "llama.h"

#include "llm/LlamaLog.h"
#include "llm/products/PromptProductBackend.h"

namespace {

void initialiseBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        LlamaLog::keepErrorsOnly();
        llama_backend_init();
        PromptProductBackend::registerWithGgml();
    });
}

// llama.cpp gives up the load when this returns false. An empty check counts as permission to go
// on.
bool continueLoading(float, void* data) {
    const auto* shouldContinue = static_cast<const LlamaModel::ContinueCheck*>(data);
    return !*shouldContinue || (*shouldContinue)();
}

} // namespace

QString LlamaModel::lastEngineError() {
    return LlamaLog::lastError();
}

std::unique_ptr<LlamaModel> LlamaModel::load(const QString& ggufPath, QString* errorDescription,
                                             const ContinueCheck& shouldContinue) {
    const auto fail = [&](const QString& text) {
        if (errorDescription)
            *errorDescription = text;
        return nullptr;
    };
    const QString name = QFileInfo(ggufPath).fileName();
    if (!QFileInfo(ggufPath).isFile())
        return fail(QStringLiteral("找不到模型文件 %1").arg(name));
    initialiseBackend();
    // Drops any earlier error, so that the detail read after a failure belongs to this load.
    LlamaLog::clearLastError();

    llama_model_params parameters = llama_model_default_params();
    parameters.n_gpu_layers = 0;
    parameters.progress_callback = &continueLoading;
    // The pointer refers to the caller's object, which outlives the blocking load call below. The
    // cast only fits the void pointer; continueLoading reads it as const again.
    parameters.progress_callback_user_data = const_cast<ContinueCheck*>(&shouldContinue);
    // Gemma 4's per-layer embeddings (most of its file, of which a prompt
    // reads a few rows) stay on disk until a token needs its row, rather than
    // being read whole at load (llama.cpp's default for tables of their size).
    parameters.lazy_mode = LLAMA_LAZY_MODE_ON;
    llama_model* model =
        llama_model_load_from_file(QFile::encodeName(ggufPath).constData(), parameters);
    if (!model) {
        // A null model does not say why, so the check is asked again; a stopped load gives an
        // empty text instead of an error.
        if (shouldContinue && !shouldContinue())
            return fail(QString());
        const QString detail = lastEngineError();
        return fail(detail.isEmpty() ? QStringLiteral("无法加载模型文件 %1").arg(name)
                                     : QStringLiteral("无法加载模型文件 %1: %2").arg(name, detail));
    }
    return std::unique_ptr<LlamaModel>(new LlamaModel(model));
}

LlamaModel::LlamaModel(llama_model* model) : m_model(model) {
    m_vocabularySize = llama_vocab_n_tokens(llama_model_get_vocab(model));
    m_trainedContextLength = llama_model_n_ctx_train(model);
    m_slidingWindow = llama_model_n_swa(model);
}

// Contexts made from the model must be freed first; LlamaSession ensures this by sharing ownership
// of the model and freeing its context in its destructor.
LlamaModel::~LlamaModel() {
    llama_model_free(m_model);
}
