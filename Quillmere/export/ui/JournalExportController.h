#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "export/PDFExporter.h"
#include "store/Query.h"

class JournalEntry;
class Notebook;
class QLabel;
class QMessageBox;
class QProgressBar;
class QWidget;
class ThemeManager;

// Exports the whole journal from the screen that presents it: the Markdown
// file at once, the PDF on a worker thread and in the PDF helpers, with a
// progress row and a cancel button meanwhile. The finished file goes to the
// share sheet; a refusal or a failure to the "导出结果" alert. Closing the
// presenter ends a running export.
class JournalExportController : public QObject {
    Q_OBJECT
public:
    // `notebooks` in the store's order and `allEntries` (only their number
    // counts) belong to the presenter, which owns this controller.
    JournalExportController(QWidget* presenter, Query<Notebook>* notebooks,
                            Query<JournalEntry>* allEntries, ThemeManager* themes);
    ~JournalExportController() override;

    // The row that shows a running PDF export, hidden otherwise; the
    // presenter places it.
    QWidget* makeProgressRow();

    void exportMarkdown();
    // Builds the document on a worker thread, then renders it in the helper;
    // the progress row shows meanwhile. A tap while an export runs does nothing.
    void exportPDF();
    void cancelPDFExport();
    bool isExportingPDF() const { return m_pdfExportGeneration == m_runningPDFExport; }

    // The last export message and the file the share sheet shows, if any.
    std::optional<QString> exportMessage() const { return m_exportMessage; }
    bool isShowingExportMessage() const { return m_showExportMessage; }
    std::optional<QString> exportFileURL() const { return m_exportFileURL; }

private:
    void renderPDF(int generation, const std::optional<PDFExporter::Documents>& documents);
    void showPDFProgress(const QString& text, int value, int maximum);
    void endPDFExport();
    void showExportResult(const QString& message);
    void presentShareSheet(const QString& filePath);

    QWidget* m_presenter;
    Query<Notebook>* m_notebooks;
    Query<JournalEntry>* m_allEntries;
    QPointer<ThemeManager> m_themes;

    std::optional<QString> m_exportMessage;
    bool m_showExportMessage = false;
    std::optional<QString> m_exportFileURL;
    // Each PDF export has a number; results of an export that was cancelled
    // (no longer the running one) are dropped.
    int m_pdfExportGeneration = 0;
    int m_runningPDFExport = -1;
    qsizetype m_pdfExportEntries = 0;
    QPointer<PDFExporter::Render> m_pdfRender;
    QPointer<QWidget> m_progressRow;
    QLabel* m_progressText = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPointer<QMessageBox> m_alert;
    QPointer<QWidget> m_shareSheet;
};
