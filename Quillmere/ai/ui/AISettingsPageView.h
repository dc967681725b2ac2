#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "ai/AISettingsPageModel.h"
#include "theme/AppTheme.h"

class AISettings;
class LocalModelSection;
class PaintedButton;
class PastableTextEditor;
class PastableTextField;
class QLabel;
class ScrollView;
class QVBoxLayout;
class SymbolButton;

// The AI settings page pushed from the settings screen: the provider grid,
// the on-device model section (for the local provider), and the key, model,
// address and persona prompt fields, which write every change straight into
// AISettings. Takes the theme as a value from its caller and is built anew
// when it changes. Draws its own bar; inside a navigation stack its back
// button pops it.
class AISettingsPageView : public QWidget {
    Q_OBJECT
public:
    AISettingsPageView(AISettings* aiSettings, AppTheme theme, QWidget* parent = nullptr);
    ~AISettingsPageView() override;

    const AISettingsPageModel& model() const { return m_model; }

    // Fills the fields from the store (each time the page comes on screen).
    void syncFromSettings();
    void selectProvider(AIProvider provider);
    void restoreDefaultPrompt();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeNavigationBar();
    QWidget* makeProviderSection();
    PaintedButton* makeProviderCard(AIProvider provider, QWidget* parent);
    QWidget* makeFieldGroup(const QString& name, const QString& label, QWidget* editor);
    QWidget* makePromptGroup();
    void applyStyle();
    void refreshProvider();
    void refreshFields();
    void refreshKeychainMessage();
    void goBack();

    AISettings* m_aiSettings;
    AppTheme m_theme;
    AISettingsPageModel m_model;

    SymbolButton* m_backButton = nullptr;
    ScrollView* m_scrollArea = nullptr;
    QVBoxLayout* m_column = nullptr;
    QList<PaintedButton*> m_providerCards;
    QLabel* m_summary = nullptr;
    QPointer<LocalModelSection> m_localModelSection;
    QWidget* m_apiKeyGroup = nullptr;
    QLabel* m_keychainMessage = nullptr;
    PastableTextField* m_apiKeyField = nullptr;
    PastableTextField* m_modelField = nullptr;
    PastableTextField* m_baseURLField = nullptr;
    PastableTextEditor* m_promptEditor = nullptr;
};
