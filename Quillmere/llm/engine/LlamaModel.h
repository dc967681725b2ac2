#pragma once

#include <functional>
#include <memory>

#include <QString>

struct llama_model;

// A GGUF model loaded by llama.cpp: its weights, mapped from the file (and
// repacked where llama.cpp's CPU kernels want another layout). Read-only once
// loaded; sessions (LlamaSession) run it. llama.cpp's tokenizer and sampler
// are never used: token ids come from our tokenizer, tokens from our sampler.
class LlamaModel {
public:
    // Asked while the weights load; returning false stops the load.
    using ContinueCheck = std::function<bool()>;

    // Loads `ggufPath`. nullptr (with the reason in Chinese) when the file is
    // missing, unreadable or not a model llama.cpp can run, or when
    // `shouldContinue` said no.
    static std::unique_ptr<LlamaModel> load(const QString& ggufPath, QString* errorDescription,
                                            const ContinueCheck& shouldContinue = {});
    ~LlamaModel();
    LlamaModel(const LlamaModel&) = delete;
    LlamaModel& operator=(const LlamaModel&) = delete;

    llama_model* handle() const { return m_model; }
    int vocabularySize() const { return m_vocabularySize; }
    // The context length the model was trained for.
    int trainedContextLength() const { return m_trainedContextLength; }
    // Sliding-window size of its windowed attention layers; 0 when it has none.
    int slidingWindow() const { return m_slidingWindow; }

    // llama.cpp's most recent error line on this thread (its loader explains
    // a refused file only there); empty when there was none.
    static QString lastEngineError();

private:
    explicit LlamaModel(llama_model* model);

    llama_model* m_model = nullptr;
    int m_vocabularySize = 0;
    int m_trainedContextLength = 0;
    int m_slidingWindow = 0;
};
