/*
 * Keeps the settings page's four texts in step with AISettings. The setters compare with their
 * copy first, so re-reading the store writes back only the texts that differ, and an equal text
 * does not restart the save timer.
 */
#include "ai/AISettingsPageModel.h"

#include "ai/AISettings.h"
#include "ai/DefaultSystemPrompt.h"

AISettingsPageModel::AISettingsPageModel(AISettings* settings) : m_settings(settings) {}

void AISettingsPageModel::setApiKeyText(const QString& text) {
    if (text == m_apiKeyText)
        return;
    m_apiKeyText = text;
    m_settings->setApiKey(text);
}

void AISettingsPageModel::setModelText(const QString& text) {
    if (text == m_modelText)
        return;
    m_modelText = text;
    m_settings->setModel(text);
}

void AISettingsPageModel::setBaseURLText(const QString& text) {
    if (text == m_baseURLText)
        return;
    m_baseURLText = text;
    m_settings->setBaseURL(text);
}

void AISettingsPageModel::setPromptText(const QString& text) {
    if (text == m_promptText)
        return;
    m_promptText = text;
    m_settings->setSystemPrompt(text);
}

// A text that changes here writes the same value back, as any change does:
// the store then schedules one save of its unchanged values.
void AISettingsPageModel::syncFromSettings() {
    setApiKeyText(m_settings->apiKey());
    setModelText(m_settings->model());
    setBaseURLText(m_settings->baseURL());
    setPromptText(m_settings->systemPrompt());
}

void AISettingsPageModel::selectProvider(AIProvider provider) {
    m_settings->selectProvider(provider);
    // The store has just replaced the model and address itself; without this the copies would
    // still show the previous provider's.
    syncFromSettings();
}

void AISettingsPageModel::restoreDefaultPrompt() {
    // Bypasses setPromptText and its comparison, so a save is scheduled even when the prompt was
    // already the default.
    m_promptText = defaultSystemPrompt();
    m_settings->setSystemPrompt(m_promptText);
}
