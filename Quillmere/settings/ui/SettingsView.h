#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "export/PDFExporter.h"
#include "platform/Environment.h"
#include "store/Query.h"

class JournalEntry;
class NavigationStack;
class Notebook;
class QLabel;
class QProgressBar;
class QMessageBox;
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
    // The last export message and the file the share sheet shows, if any.
    std::optional<QString> exportMessage() const { return m_exportMessage; }
    bool isShowingExportMessage() const { return m_showExportMessage; }
    std::optional<QString> exportFileURL() const { return m_exportFileURL; }

    void exportMarkdown();
    // Builds the document on a worker thread, then renders it in the helper;
    // the export row shows progress and a cancel button meanwhile. A tap while
    // an export runs does nothing.
    void exportPDF();
    void cancelPDFExport();
    bool isExportingPDF() const { return m_pdfExportGeneration == m_runningPDFExport; }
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
    QWidget* makePDFProgressRow();
    void renderPDF(int generation, const std::optional<PDFExporter::Documents>& documents);
    void showPDFProgress(const QString& text, int value, int maximum);
    void endPDFExport();
    void showExportResult(const QString& message);
    void presentShareSheet(const QString& filePath);

    Environment m_environment;
    Query<JournalEntry>* m_allEntries = nullptr; // newest first
    Query<Notebook>* m_notebooks = nullptr;      // store order

    std::optional<QString> m_exportMessage;
    bool m_showExportMessage = false;
    std::optional<QString> m_exportFileURL;
    int m_iCloudStatus = 0;
    // Each PDF export has a number; results of an export that was cancelled
    // (no longer the running one) are dropped.
    int m_pdfExportGeneration = 0;
    int m_runningPDFExport = -1;
    qsizetype m_pdfExportEntries = 0;
    QPointer<PDFExporter::Render> m_pdfRender;
    QWidget* m_pdfProgressRow = nullptr;
    QLabel* m_pdfProgressText = nullptr;
    QProgressBar* m_pdfProgressBar = nullptr;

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
    QPointer<QMessageBox> m_alert;
    QPointer<QWidget> m_shareSheet;
};
