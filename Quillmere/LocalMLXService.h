#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QString>

#include "ai/ChatMessage.h"
#include "platform/CancellationToken.h"

// Runs the AI companion's language model on this computer: remembers the
// chosen model (a hub repository id "owner/name", user-defaults key
// "mlx_model_id"), downloads and loads it, streams replies and deletes a
// model's files. One shared object on the main thread.
class LocalMLXService : public QObject {
    Q_OBJECT
public:
    struct ModelState {
        enum Kind { notDownloaded, ready, loading, loaded, downloading, error };
        Kind kind = notDownloaded;
        double progress = 0;   // downloading
        QString errorText;     // error

        static ModelState downloadingAt(double progress) { return {downloading, progress, {}}; }
        static ModelState failed(const QString& text) { return {error, 0, text}; }
        friend bool operator==(const ModelState&, const ModelState&) = default;
    };

    // How a generation ended.
    struct GenerationResult {
        enum Kind { completed, cancelled, failed };
        Kind kind = completed;
        QString errorText; // failed: the error's description
    };
    using TokenHandler = std::function<void(const QString& piece)>;
    using FinishHandler = std::function<void(const GenerationResult& result)>;

    // The description of the "no model loaded" error.
    static QString modelNotLoadedDescription();

    static LocalMLXService& shared();

    QString currentModelID() const { return m_currentModelID; }
    ModelState modelState() const { return m_modelState; }

    // Chooses `id`, then downloads what is missing and loads it. Returns at once.
    void downloadModel(const QString& id);
    // Loads the chosen model (downloading missing files first). Returns at once.
    void loadModel();
    // Removes the downloaded files of `id`; forgets the model if it is the chosen one.
    void deleteModel(const QString& id);

    // Streams a reply to the messages ("role: content" lines) with the persona
    // prompt as instructions. Returns at once; onToken is called on the main
    // thread for each piece, then onFinished once. A set `cancellation` stops
    // the stream before the next piece (result: cancelled).
    void generate(const QList<ChatMessage>& messages, const QString& systemPrompt,
                  TokenHandler onToken, FinishHandler onFinished,
                  std::shared_ptr<CancellationToken> cancellation);

signals:
    void currentModelIDChanged();
    void modelStateChanged();

private:
    LocalMLXService();
    void setCurrentModelID(const QString& id);
    void setModelState(const ModelState& state);

    QString m_currentModelID;
    ModelState m_modelState;
};
