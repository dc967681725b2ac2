#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "ai/AIProvider.h"
#include "ai/AISettingsSnapshot.h"
#include "ai/ApiKeyStorage.h"

// The user's AI settings: provider, model, address and persona prompt in user
// defaults, the API key in the Keychain (ApiKeyStorage). Every assignment
// schedules one save 0.5 s after the last change; a pending save is flushed
// when the app quits. Nothing here waits for the Keychain: the stored key is
// read in the background and arrives with apiKeyLoaded(); until then requests
// use what is known. A key typed before it arrives wins over it. What the
// settings screens should say about the Keychain is keychainMessage().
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
    // In Chinese, when the Keychain cannot keep the key (out of reach, or a
    // write failed); empty when all is well.
    QString keychainMessage() const { return m_keyStorage.message(); }
    bool isReadingKey() const { return m_keyStorage.isReading(); }
    bool isWritingKey() const { return m_keyStorage.isWriting(); }

signals:
    void providerChanged();
    void apiKeyChanged();
    void modelChanged();
    void baseURLChanged();
    void systemPromptChanged();
    void saved();
    // The stored key arrived from the Keychain and is now apiKey().
    void apiKeyLoaded();
    void keychainMessageChanged();

private:
    void flushPendingSave();
    void takeLoadedKey(const QString& key);

    AIProvider m_provider = AIProvider::deepseek;
    QString m_apiKey;
    QString m_model;
    QString m_baseURL;
    QString m_systemPrompt;
    QTimer m_saveTimer;
    ApiKeyStorage m_keyStorage;
    bool m_apiKeyTyped = false; // assigned a new key in this run
};
