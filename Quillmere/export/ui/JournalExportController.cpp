/*
 * Takes a journal from the live queries to a finished Markdown or PDF file and shows the outcome
 * in a share sheet or an alert. Both exports copy the journal into snapshots on the calling thread
 * and leave the building and writing to a worker; the PDF then goes on to a render whose progress
 * feeds the row. Each PDF export gets a generation number, and later steps compare it with the
 * running one, so a cancelled export cannot touch the screen or a newer export. Markdown has just
 * a flag that refuses a second start and cannot be cancelled here.
 */
#include "export/ui/JournalExportController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include "export/ExportHTML.h"
#include "export/JournalExport.h"
#include "export/JournalSnapshot.h"
#include "export/ui/ShareSheetView.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "platform/Log.h"
#include "platform/files/ExportDirectory.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Alert.h"
#include "platform/ui/PlainLabel.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/grouped/GroupedList.h"
#include "theme/ThemeManager.h"

namespace {

// The written documents of an export nobody waits for any more.
void removeDocuments(const std::optional<PDFExporter::Documents>& documents) {
    // The documents of one export share a private folder, so removing the folder of the first path
    // removes them all, along with the folder itself.
    if (documents && !documents->paths.isEmpty())
        QDir(QFileInfo(documents->paths.first()).absolutePath()).removeRecursively();
}

} // namespace

JournalExportController::JournalExportController(QWidget* presenter, Query<Notebook>* notebooks,
                                                 Query<JournalEntry>* allEntries,
                                                 ThemeManager* themes)
    : QObject(presenter), m_presenter(presenter), m_notebooks(notebooks), m_allEntries(allEntries),
      m_themes(themes) {}

JournalExportController::~JournalExportController() {
    // Stops the helpers of a running render. A worker still building its document is not stopped;
    // its watcher finds the controller gone and removes what was written.
    cancelPDFExport();
}

QWidget* JournalExportController::makeProgressRow() {
    auto* row = new QWidget;
    // Held in a QPointer because the presenter places the row and may destroy it first. The label
    // and the bar are children of the row, so testing this one pointer also covers their plain
    // pointers.
    m_progressRow = row;
    row->setObjectName(QStringLiteral("pdfExportProgress"));
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(GroupedList::kRowInset, 8, GroupedList::kRowInset, 8);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(6);
    m_progressText = PlainLabel::make(QString(), Fonts::font(TextStyle::footnote),
                                      SystemColors::secondaryLabel(false), row);
    m_progressText->setObjectName(QStringLiteral("pdfExportProgressText"));
    m_progressBar = new QProgressBar(row);
    m_progressBar->setObjectName(QStringLiteral("pdfExportProgressBar"));
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    auto* cancel = new QPushButton(QStringLiteral("取消"), row);
    cancel->setObjectName(QStringLiteral("cancelPDFExportButton"));
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setFont(Fonts::font(TextStyle::body));
    QPalette palette = cancel->palette();
    palette.setColor(QPalette::ButtonText, SystemColors::blue(false));
    cancel->setPalette(palette);
    connect(cancel, &QPushButton::clicked, this, &JournalExportController::cancelPDFExport);
    layout->addWidget(m_progressText, 0, 0);
    layout->addWidget(m_progressBar, 1, 0);
    // The button spans both rows, beside the text and the bar.
    layout->addWidget(cancel, 0, 1, 2, 1);
    row->hide();
    return row;
}

void JournalExportController::exportMarkdown() {
    if (m_exportingMarkdown)
        return;
    if (m_allEntries->results().isEmpty()) {
        showExportResult(JournalExport::nothingToExportMessage());
        return;
    }
    const QString path =
        ExportDirectory::filePath(PDFExporter::journalFileName(QStringLiteral("md")));
    // Only the values are copied here; the document is made and written on a
    // worker thread, as the PDF's is, so a long journal never stops the screen.
    const QList<NotebookSnapshot> journal = JournalSnapshot::of(m_notebooks->results());
    // Time and locale are taken here and copied into the worker, so the document reflects the
    // moment of the request, not the moment the worker gets to run.
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    m_exportingMarkdown = true;
    using Outcome = JournalExport::Outcome;
    // The watcher is a child of the controller: if the screen closes first, the result goes
    // unheard, though a write that has begun still runs to its end.
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared before the outcome is shown, so a new export can start while the alert or the
        // sheet is open.
        m_exportingMarkdown = false;
        const Outcome outcome = watcher->result();
        // A message takes precedence over a file path; with neither, nothing is shown.
        if (outcome.message)
            showExportResult(*outcome.message);
        else if (outcome.filePath)
            presentShareSheet(*outcome.filePath);
    });
    watcher->setFuture(QtConcurrent::run([journal, now, locale, path] {
        return JournalExport::writeMarkdown(journal, now, locale, path);
    }));
}

void JournalExportController::exportPDF() {
    if (isExportingPDF())
        return;
    if (m_allEntries->results().isEmpty()) {
        showExportResult(JournalExport::nothingToExportMessage());
        return;
    }
    // Only the values are copied here; the document is built and written on
    // a worker thread, so the screen keeps answering however big the journal.
    const QList<NotebookSnapshot> journal = JournalSnapshot::of(m_notebooks->results());
    const AppTheme theme = m_themes ? m_themes->current() : AppTheme();
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    // An export runs while both numbers are equal. They start as 0 and -1, become 1 and 1 for the
    // first export, and end as 1 and -1.
    const int generation = ++m_pdfExportGeneration;
    m_runningPDFExport = generation;
    m_pdfExportEntries = JournalSnapshot::entryCount(journal);
    showPDFProgress(QStringLiteral("正在准备 %1 篇日志…").arg(m_pdfExportEntries), 0, 0);

    using Documents = std::optional<PDFExporter::Documents>;
    // The watcher outlives a closed screen, so that the written documents of
    // an export nobody waits for any more are removed all the same.
    auto* watcher = new QFutureWatcher<Documents>(QCoreApplication::instance());
    // The watcher belongs to the application and can finish after this controller is destroyed, so
    // the handler must test this pointer before any use.
    const QPointer<JournalExportController> self(this);
    // Shared by the two handlers below: once the finished handler has run, the documents belong to
    // the render or are already removed, and the destroyed handler must leave them alone.
    auto handedOver = std::make_shared<bool>(false);
    connect(watcher, &QFutureWatcher<Documents>::finished, watcher,
            [self, watcher, generation, handedOver] {
                *handedOver = true;
                watcher->deleteLater();
                const Documents documents = watcher->result();
                if (self)
                    self->renderPDF(generation, documents);
                else
                    removeDocuments(documents);
            });
    const int helpers =
        PDFExporter::helpersFor(m_pdfExportEntries, JournalSnapshot::photoCount(journal));
    const QFuture<Documents> writing = QtConcurrent::run([journal, theme, now, locale, helpers] {
        return PDFExporter::writeDocuments(
            ExportHTML::buildExportHTML(journal, theme, now, locale,
                                        ExportHTML::storedPhotoIsReadable,
                                        ExportHTML::kEntriesPerPrintGroup),
            helpers);
    });
    // Set only after the finished handler is connected, so that a worker which ends very quickly
    // is still heard.
    watcher->setFuture(writing);
    // Quitting before they are handed over: the application waits for its
    // workers and then lets the watcher go, unheard; the documents go too.
    connect(watcher, &QObject::destroyed, [writing, handedOver] {
        // Asking for the result of an unfinished future would block, so it is read only once the
        // worker has ended.
        if (!*handedOver && writing.isFinished())
            removeDocuments(writing.result());
    });
}

// Second stage of a PDF export, entered when the worker has ended. From here the documents are
// either removed or handed to the render, which then owns them.
void JournalExportController::renderPDF(int generation,
                                        const std::optional<PDFExporter::Documents>& documents) {
    // The number differs after a cancel, when the running one is -1, and also when a newer export
    // was started before this worker finished.
    if (generation != m_runningPDFExport) {
        // Cancelled while the document was built.
        removeDocuments(documents);
        return;
    }
    if (!documents) {
        Log::printLine(QStringLiteral("PDF 导出失败: 无法写入导出的文档"));
        endPDFExport();
        showExportResult(QStringLiteral("❌ PDF 导出失败"));
        return;
    }
    const QPointer<JournalExportController> self(this);
    m_pdfRender = PDFExporter::renderDocumentsToPDFFile(
        *documents, PDFExporter::journalFileName(QStringLiteral("pdf")),
        [self, generation](const std::optional<QString>& path) {
            // Checked again, as the controller may be gone or the export replaced while the
            // helpers worked.
            if (!self || generation != self->m_runningPDFExport)
                return;
            self->endPDFExport();
            if (path)
                self->presentShareSheet(*path);
            else
                self->showExportResult(QStringLiteral("❌ PDF 导出失败"));
        });
    const int parts = int(documents->paths.size());
    const QString single = QStringLiteral("正在生成 PDF（%1 篇日志）…").arg(m_pdfExportEntries);
    // Each part counts two steps, one for getting past its load and one for ending, so 4 parts
    // give a range of 0 to 8. A single part offers no such steps and gets a maximum of 0, which
    // QProgressBar shows as a busy indicator.
    showPDFProgress(single, 0, parts > 1 ? parts * 2 : 0);
    if (!m_pdfRender)
        return;
    connect(m_pdfRender, &PDFExporter::Render::progressed, this,
            [this, single](int done, int printing, int parts) {
                if (parts <= 1)
                    showPDFProgress(single, 0, 0);
                else if (done == parts)
                    showPDFProgress(QStringLiteral("正在合并 PDF…"), 0, 0);
                else
                    showPDFProgress(
                        QStringLiteral("正在生成 PDF：%1 / %2 部分").arg(done).arg(parts),
                        done * 2 + printing, parts * 2);
            });
}

void JournalExportController::cancelPDFExport() {
    if (!isExportingPDF())
        return;
    // Marked as not running before the render is touched, so anything that still arrives for this
    // export fails the generation check.
    m_runningPDFExport = -1;
    if (m_pdfRender)
        m_pdfRender->cancel();
    // The render does not call its completion after a cancel, so the row has to be hidden from
    // here.
    endPDFExport();
}

void JournalExportController::showPDFProgress(const QString& text, int value, int maximum) {
    if (!m_progressRow)
        return;
    m_progressText->setText(text);
    // The range comes first because QProgressBar ignores a value outside its current range.
    m_progressBar->setRange(0, maximum);
    m_progressBar->setValue(value);
    m_progressRow->show();
}

void JournalExportController::endPDFExport() {
    m_runningPDFExport = -1;
    // Only lets go of the pointer; the render deletes itself when it ends.
    m_pdfRender.clear();
    if (m_progressRow)
        m_progressRow->hide();
}

void JournalExportController::showExportResult(const QString& message) {
    m_exportMessage = message;
    m_showExportMessage = true;
    Alert* alert = Alert::present(m_presenter, QStringLiteral("导出结果"), message,
                                  {{QStringLiteral("好的"), Alert::Action::Role::normal, {}}});
    alert->setObjectName(QStringLiteral("exportResultAlert"));
    m_alert = alert;
    connect(alert, &QDialog::finished, this, [this, alert] {
        // Closing an older alert must not clear the flag while a newer one is on show.
        if (m_alert == alert)
            m_showExportMessage = false;
    });
}

void JournalExportController::presentShareSheet(const QString& filePath) {
    // Replaces the sheet on show, whose closing clears the file first.
    ShareSheetView* view = ShareSheetView::present(m_presenter, {filePath});
    m_exportFileURL = filePath;
    m_shareSheet = view;
    if (Sheet* sheet = Sheet::hosting(view)) {
        // The view is captured in a QPointer, as it may be destroyed before this runs. The path is
        // reset if this sheet is still the current one or no sheet is left, but kept when a newer
        // sheet has taken its place.
        connect(sheet, &Sheet::dismissed, this, [this, view = QPointer<QWidget>(view)] {
            if (m_shareSheet == view || !m_shareSheet)
                m_exportFileURL.reset();
        });
    }
}
