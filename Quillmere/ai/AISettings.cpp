#include "ai/AISettings.h"

#include <QCoreApplication>

#include "ai/DefaultSystemPrompt.h"
#include "platform/UserDefaults.h"

namespace {

const QString kProviderKey = QStringLiteral("ai_provider");
const QString kModelKey = QStringLiteral("ai_model");
const QString kBaseURLKey = QStringLiteral("ai_baseURL");
const QString kSystemPromptKey = QStringLiteral("ai_systemPrompt");

// Models that earlier versions stored and that no provider serves any more.
bool isRetiredModel(const QString& model) {
    return model == QLatin1String("llama3.2") || model == QLatin1String("deepseek-v3.1:671b-cloud");
}

} // namespace

AISettings::AISettings(QObject* parent) : QObject(parent) {
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(500);
    // A coarse timer may fire up to 5 % early; the save waits the full 0.5 s.
    m_saveTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_saveTimer, &QTimer::timeout, this, &AISettings::save);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AISettings::flushPendingSave);

    UserDefaults& defaults = UserDefaults::standard();
    if (const auto raw = defaults.string(kProviderKey))
        m_provider = AIProvider::fromRawValue(*raw).value_or(AIProvider::deepseek);

    // The first window does not wait for the Keychain.
    connect(&m_keyStorage, &ApiKeyStorage::keyLoaded, this, &AISettings::takeLoadedKey);
    connect(&m_keyStorage, &ApiKeyStorage::messageChanged, this,
            &AISettings::keychainMessageChanged);
    m_apiKey = m_keyStorage.startReading();

    const auto model = defaults.string(kModelKey);
    m_model =
        (!model || model->isEmpty() || isRetiredModel(*model)) ? m_provider.defaultModel() : *model;
    m_baseURL = defaults.string(kBaseURLKey).value_or(m_provider.defaultBaseURL());
    m_systemPrompt = defaults.string(kSystemPromptKey).value_or(defaultSystemPrompt());
}

void AISettings::setProvider(AIProvider provider) {
    const bool changed = !(provider == m_provider);
    m_provider = provider;
    if (changed)
        emit providerChanged();
    scheduleSave();
}

void AISettings::setApiKey(const QString& apiKey) {
    const bool changed = apiKey != m_apiKey;
    m_apiKey = apiKey;
    if (changed) {
        m_apiKeyTyped = true;
        emit apiKeyChanged();
    }
    scheduleSave();
}

// An empty field has nothing to lose; a key typed before the stored one
// arrived is the user's latest word.
void AISettings::takeLoadedKey(const QString& key) {
    if (m_apiKeyTyped && !m_apiKey.isEmpty())
        return;
    if (key != m_apiKey) {
        m_apiKey = key;
        emit apiKeyChanged();
    }
    emit apiKeyLoaded();
}

void AISettings::setModel(const QString& model) {
    const bool changed = model != m_model;
    m_model = model;
    if (changed)
        emit modelChanged();
    scheduleSave();
}

void AISettings::setBaseURL(const QString& baseURL) {
    const bool changed = baseURL != m_baseURL;
    m_baseURL = baseURL;
    if (changed)
        emit baseURLChanged();
    scheduleSave();
}

void AISettings::setSystemPrompt(const QString& systemPrompt) {
    const bool changed = systemPrompt != m_systemPrompt;
    m_systemPrompt = systemPrompt;
    if (changed)
        emit systemPromptChanged();
    scheduleSave();
}

void AISettings::selectProvider(AIProvider provider) {
    setProvider(provider);
    setModel(provider.defaultModel());
    setBaseURL(provider.defaultBaseURL());
}

AISettingsSnapshot AISettings::snapshot() const {
    return AISettingsSnapshot{m_provider, m_apiKey, m_model, m_baseURL, m_systemPrompt};
}

void AISettings::scheduleSave() {
    m_saveTimer.start(); // restarting drops the previously scheduled save
}

void AISettings::save() {
    m_saveTimer.stop();
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set(m_provider.rawValue(), kProviderKey);
    defaults.set(m_model, kModelKey);
    defaults.set(m_baseURL, kBaseURLKey);
    defaults.set(m_systemPrompt, kSystemPromptKey);
    // Until the stored key is known, only a key the user typed is written.
    if (m_apiKeyTyped || !m_keyStorage.isReading())
        m_keyStorage.write(m_apiKey);
    emit saved();
}

void AISettings::flushPendingSave() {
    if (m_saveTimer.isActive())
        save();
    // The app is ending: the key must reach the Keychain first.
    m_keyStorage.finishWriting();
}
