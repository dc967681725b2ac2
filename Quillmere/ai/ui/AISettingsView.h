#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "ai/AIProvider.h"

class AISettings;
class GrowingTextEdit;
class QAbstractButton;
class QLabel;
class QLineEdit;
class ThemeManager;

// The compact AI settings sheet of the chat: the provider list, the key,
// model and address, and the persona prompt. Every edit goes straight into
// the shared AISettings (which saves itself); the sheet keeps no state of its
// own, so 完成 only closes it.
class AISettingsView : public QWidget {
    Q_OBJECT
public:
    AISettingsView(AISettings* settings, ThemeManager* themeManager, QWidget* parent = nullptr);

    void done();

private:
    QWidget* makeNavigationBar();
    QWidget* makeSection(const QString& name, const QString& title, const QList<QWidget*>& rows);
    QWidget* makeProviderRow(AIProvider provider);
    QWidget* makeFieldRow(const QString& name, const QString& label, QLineEdit* field);
    void applyTheme();
    void refreshProviders();
    void refreshKeyRow();
    void refreshFields();

    AISettings* m_settings;
    QPointer<ThemeManager> m_themeManager;

    QList<QAbstractButton*> m_providerRows;
    QWidget* m_apiKeyRow = nullptr;
    QWidget* m_modelRow = nullptr;
    QLabel* m_keychainMessage = nullptr;
    QLineEdit* m_apiKeyField = nullptr;
    QLineEdit* m_modelField = nullptr;
    QLineEdit* m_baseURLField = nullptr;
    GrowingTextEdit* m_promptField = nullptr;
    bool m_applyingSettings = false;
};
