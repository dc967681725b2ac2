#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "ai/AIProvider.h"
#include "ai/AISettingsSnapshot.h"

// The user's AI settings: provider, model, address and persona prompt in user
// defaults, the API key in the Keychain. Every assignment schedules one save
// 0.5 s after the last change; a pending save is flushed when the app quits.
// The key is written only when it differs from what the Keychain is known to
// hold (or was last asked to hold), without blocking input; a key that could
// not be read at start is therefore never overwritten by a save of unchanged
// settings. A failed write is kept as keychainError() for the settings page.
class AISettings : public QObject {
    Q_OBJECT
public:
    explicit AISettings(QObject* parent = nullptr);

    AIProvider provider() const { return m_provider; }
    QString apiKey() const { return m_apiKey; }
    QString model() const { return m_model; }
    QString baseURL() const { return m_baseURL; }
    QString systemPrompt() const { return m_systemPrompt; }

    void setProvider(AIProvider provider);
    void setApiKey(const QString& apiKey);
    void setModel(const QString& model);
    void setBaseURL(const QString& baseURL);
    void setSystemPrompt(const QString& systemPrompt);

    // Chooses a provider and resets the model and address to its defaults,
    // also when it is already the chosen one.
    void selectProvider(AIProvider provider);

    AISettingsSnapshot snapshot() const;

    void scheduleSave();
    void save();
    bool hasPendingSave() const { return m_saveTimer.isActive(); }
    // Why the key last failed to reach the Keychain; empty once a write works.
    QString keychainError() const { return m_keychainError; }
    bool isWritingKey() const { return m_writingKey; }

signals:
    void providerChanged();
    void apiKeyChanged();
    void modelChanged();
    void baseURLChanged();
    void systemPromptChanged();
    void saved();
    void keychainErrorChanged();
    void keyWriteFinished();

private:
    void flushPendingSave();
    void writeKeyIfChanged();
    void setKeychainError(const QString& error);

    AIProvider m_provider = AIProvider::deepseek;
    QString m_apiKey;
    QString m_model;
    QString m_baseURL;
    QString m_systemPrompt;
    QTimer m_saveTimer;
    // The key the Keychain holds as far as this process knows: read at start,
    // or last asked for (a failed write is not retried until the key changes).
    QString m_keyInKeychain;
    bool m_writingKey = false;
    QString m_keychainError;
};
