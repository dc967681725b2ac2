#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>

#include "ai/ChatMessage.h"
#include "llm/CancellationToken.h"
#include "llm/engine/TokenGenerator.h"
#include "llm/hub/ModelFolders.h"

class HubClient;
class ModelRunner;

// Runs the AI companion's language model on this computer: remembers the
// chosen model (a hub repository id "owner/name", user-defaults key
// "mlx_model_id"), downloads and loads it, streams replies and deletes a
// model's files. Lives on, and is used from, the main thread; downloading,
// loading and generating happen elsewhere and report back there.
//
// Loads and downloads may overlap: the newest one decides. Starting one
// supersedes those under way (a download of another model stops, a load not
// yet begun is skipped), so whatever order they end in, a loaded state means
// that the chosen model, the one shown and the one that answers are the
// same. Deleting the chosen model drops whatever was still on its way.
class LocalMLXService : public QObject {
    Q_OBJECT
public:
    struct ModelState {
        enum Kind { notDownloaded, ready, loading, loaded, downloading, error };
        Kind kind = notDownloaded;
        double progress = 0; // downloading
        QString errorText;   // error

        static ModelState downloadingAt(double progress) { return {downloading, progress, {}}; }
        static ModelState failed(const QString& text) { return {error, 0, text}; }
        friend bool operator==(const ModelState&, const ModelState&) = default;
    };

    // How a generation ended.
    struct GenerationResult {
        enum Kind { completed, cancelled, failed };
        Kind kind = completed;
        QString errorText; // failed: the error's description
        // What the engine did: tokens of the prompt (and how many of them the
        // previous reply left in its cache), tokens made, and the times.
        GenerationOutcome engine;
    };
    using TokenHandler = std::function<void(const QString& piece)>;
    using FinishHandler = std::function<void(const GenerationResult& result)>;

    // The description of the "no model loaded" error.
    static QString modelNotLoadedDescription();

    // Where the app's models are downloaded to: under its cache folder.
    static ModelFolders modelFolders();

    // The app's instance, made on first use. Making it loads nothing; a model
    // chosen in an earlier run is remembered and must be loaded again.
    static LocalMLXService& shared();

    // A service of its own (tests). It starts in notDownloaded with the
    // remembered model id; the hub client (which reads HF_ENDPOINT) and the
    // model's worker thread are made on first use.
    explicit LocalMLXService(QObject* parent = nullptr);
    ~LocalMLXService() override;

    QString currentModelID() const { return m_currentModelID; }
    ModelState modelState() const { return m_modelState; }
    // The repository id of the model that generate() uses; empty when none is loaded.
    QString loadedModelID() const;
    // Whether a download or load is still under way.
    bool isBusy() const { return !m_operations.empty() || m_runnerLoadsPending > 0; }

    // Chooses `id`, then downloads what is missing and loads it. Returns at once.
    void downloadModel(const QString& id);
    // Loads the chosen model (downloading missing files first). Returns at once.
    void loadModel();
    // Removes the downloaded files of `id`; forgets the model if it is the chosen one.
    void deleteModel(const QString& id);

    // Streams a reply to the messages ("role: content" lines) with the persona
    // prompt as instructions. Returns at once; onToken is called on the main
    // thread for each piece, then onFinished once. A set `cancellation` stops
    // the stream before the next piece (result: cancelled, also when the
    // model had already reached the reply's end).
    void generate(const QList<ChatMessage>& messages, const QString& systemPrompt,
                  TokenHandler onToken, FinishHandler onFinished,
                  std::shared_ptr<CancellationToken> cancellation);

    // The one prompt text a conversation becomes: "role: content" per message,
    // joined by line feeds.
    static QString promptText(const QList<ChatMessage>& messages);
    // How every reply is sampled: at most 1024 new tokens, temperature 0.6,
    // top-p 1.0. Each reply adds the model's stop tokens and a fresh seed.
    static GenerationParameters defaultGenerationParameters();
    // Tests: sample with these parameters instead (stop tokens still come
    // from the model, the seed is used as given); nullopt restores the default.
    void setGenerationParametersForTesting(std::optional<GenerationParameters> parameters);

signals:
    void currentModelIDChanged();
    void modelStateChanged();

private:
    struct LoadedModel;
    struct PreparedModel;
    struct Operation;

    static void shutDownShared();

    void setCurrentModelID(const QString& id);
    void setModelState(const ModelState& state);
    HubClient& hub();
    ModelRunner& runner();

    void startOperation(const QString& id, bool showsProgress);
    void supersedeOperations(const QString& newId);
    void prepareModel(const std::shared_ptr<Operation>& operation, const QString& directory);
    void loadWeights(const std::shared_ptr<Operation>& operation, const QString& directory,
                     std::shared_ptr<const LoadedModel> model);
    void finishOperation(const std::shared_ptr<Operation>& operation, const ModelState& state);

    void startGeneration(const QString& prompt, const QString& systemPrompt,
                         const TokenHandler& onToken, const FinishHandler& onFinished,
                         const std::shared_ptr<CancellationToken>& cancellation);
    void finishLater(const FinishHandler& onFinished, const GenerationResult& result);

    QString m_currentModelID;
    ModelState m_modelState;
    // The loaded model: what generate() uses, the same model the runner holds.
    std::shared_ptr<const LoadedModel> m_modelContainer;

    std::unique_ptr<HubClient> m_hub;
    std::unique_ptr<ModelRunner> m_runner;
    std::vector<std::shared_ptr<Operation>> m_operations; // downloads and loads under way
    // Loads handed to the runner whose ending has not come back yet: a reply
    // asked for meanwhile waits, so it never pairs one model's tokenizer with
    // another model's weights.
    int m_runnerLoadsPending = 0;
    std::vector<std::function<void()>> m_waitingGenerations;
    std::optional<GenerationParameters> m_testParameters;
};
