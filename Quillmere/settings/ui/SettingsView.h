#pragma once

#include <functional>

#include <QList>
#include <QWidget>

#include "platform/Environment.h"
#include "store/Query.h"

class JournalEntry;
class JournalExportController;
class NavigationStack;
class Notebook;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SymbolButton;

// The settings screen, shown in a sheet: theme and text size, statistics of
// the journal, the cloud account status, the AI settings page, the
// whole-journal exports and the version. It stores nothing of its own: the
// theme and size are kept by ThemeManager, the AI settings by AISettings.
// Its list has the system's colours; only the swatches and the size buttons
// carry the theme.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(const Environment& environment, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The account status the cloud row shows (raw value; starts "could not determine").
    int iCloudStatus() const { return m_iCloudStatus; }
    // The whole-journal exports of the export section.
    JournalExportController* journalExport() const { return m_export; }
    void checkICloudStatus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeNavigationBar();
    QScrollArea* makeList();
    QWidget* makeSection(const QString& objectName, const QString& title,
                         const QList<QWidget*>& rows);
    QWidget* makeAppearanceSection();
    QWidget* makeFontSizeSection();
    QWidget* makeStatisticsSection();
    QWidget* makeICloudSection();
    QWidget* makeAIAssistantSection();
    QWidget* makeExportSection();
    QWidget* makeAboutSection();

    void refreshStatistics();
    void refreshICloudRow();
    void refreshNavigationBar();
    void openAISettings();

    Environment m_environment;
    Query<JournalEntry>* m_allEntries = nullptr; // newest first
    Query<Notebook>* m_notebooks = nullptr;      // store order

    JournalExportController* m_export = nullptr;
    int m_iCloudStatus = 0;

    NavigationStack* m_stack = nullptr;
    QScrollArea* m_list = nullptr;
    QLabel* m_title = nullptr;
    SymbolButton* m_backButton = nullptr;
    SymbolButton* m_doneButton = nullptr;
    // Bring the swatches and size buttons up to the current theme and size.
    QList<std::function<void()>> m_selectionRefreshers;
    QLabel* m_iCloudSymbol = nullptr;
    QLabel* m_iCloudText = nullptr;
    QWidget* m_oldestRow = nullptr;
};
