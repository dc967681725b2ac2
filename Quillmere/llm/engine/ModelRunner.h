#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include "llm/ModelConfig.h"
#include "llm/engine/TokenGenerator.h"

class CancellationToken;
class LlamaModel;
class LlamaSession;

// Owns a loaded model and runs everything that touches it on one worker
// thread, one request after another: loads and generations queue in the
// order they were asked for. The model keeps one session, so a reply starts
// from the prompt prefix it shares with the one before. Callable from any thread (usually the main
// one). Each callback runs on the thread of its `context` object (queued;
// dropped if the context is gone), or directly on the worker thread when
// the context is null.
class ModelRunner : public QObject {
    Q_OBJECT
public:
    struct LoadResult {
        bool ok = false;
        QString errorText;
        std::optional<ModelConfig> config; // of the model now loaded
    };
    using LoadHandler = std::function<void(const LoadResult& result)>;
    using TokenHandler = std::function<void(int tokenId)>;
    using FinishHandler = std::function<void(const GenerationOutcome& outcome)>;

    explicit ModelRunner(QObject* parent = nullptr);
    // Stops a running generation at its next token and waits for the worker.
    ~ModelRunner() override;

    // Loads the model in `directory` (its config.json and model.gguf; a folder
    // that holds only the safetensors of an earlier download is converted
    // first). On success it replaces the loaded model; on failure the model
    // loaded before (if any) stays in use. A load whose `cancellation` is set
    // before its model replaces the loaded one changes nothing and ends with
    // ok false.
    void load(const QString& directory, QObject* context, LoadHandler onLoaded,
              std::shared_ptr<CancellationToken> cancellation = {});
    // The text of a load that was cancelled.
    static QString loadCancelledText();
    // Drops the loaded model; later generations fail until the next load.
    void unload();
    // Generates a reply to `promptIds` with the loaded model. onToken gets each
    // token; no token is delivered once `cancellation` is set (also for tokens
    // already queued to the context). onFinished comes once, last.
    void generate(std::vector<int> promptIds, GenerationParameters parameters,
                  std::shared_ptr<CancellationToken> cancellation, QObject* context,
                  TokenHandler onToken, FinishHandler onFinished);

    // Whether a model is loaded, and from where (as of the last finished load).
    bool isLoaded() const;
    QString loadedDirectory() const;

    // The text of a generation asked for while no model is loaded.
    static QString noModelLoadedText();

private:
    void post(std::function<void()> work);
    std::shared_ptr<const LlamaModel>
    loadModel(const QString& directory, const std::shared_ptr<CancellationToken>& cancellation,
              std::optional<ModelConfig>* config, QString* error);

    QThread m_thread;
    QObject* m_worker = nullptr; // lives on m_thread; deleted after it stops
    // Touched on the worker thread only.
    std::shared_ptr<const LlamaModel> m_model;
    std::unique_ptr<LlamaSession> m_session;
    std::optional<ModelConfig> m_config;
    std::atomic<bool> m_stopping{false};
    mutable QMutex m_stateMutex;
    QString m_loadedDirectory;
    bool m_loaded = false;
};
