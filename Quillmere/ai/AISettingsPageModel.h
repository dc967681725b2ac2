#pragma once

#include <QString>

#include "ai/AIProvider.h"

class AISettings;

// The AI settings page's working copies of the key, model, address and
// persona prompt. They are filled from the store when the page comes on
// screen and after a provider is chosen; every change of a copy is written
// straight into the store (which saves half a second later). Nothing is
// trimmed or validated.
class AISettingsPageModel {
public:
    explicit AISettingsPageModel(AISettings* settings);

    AISettings* settings() const { return m_settings; }

    QString apiKeyText() const { return m_apiKeyText; }
    QString modelText() const { return m_modelText; }
    QString baseURLText() const { return m_baseURLText; }
    QString promptText() const { return m_promptText; }

    // A change writes the text into the store; setting the same text again
    // is no change and writes nothing.
    void setApiKeyText(const QString& text);
    void setModelText(const QString& text);
    void setBaseURLText(const QString& text);
    void setPromptText(const QString& text);

    // Copies the store's values into the four texts.
    void syncFromSettings();
    // A provider card: chooses the provider (its model and address become
    // its defaults) and re-reads the store.
    void selectProvider(AIProvider provider);
    // Puts the built-in persona prompt back.
    void restoreDefaultPrompt();

private:
    AISettings* m_settings;
    QString m_apiKeyText;
    QString m_modelText;
    QString m_baseURLText;
    QString m_promptText;
};
