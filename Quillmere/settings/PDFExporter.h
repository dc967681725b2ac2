#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// Turns HTML documents into an A4 PDF file in the export folder. Pages are
// rendered by the quillmere-pdf-render helper process (an off-screen web page
// with JavaScript, remote loads and file access off; photos are served to it
// from the photo folder), so the web engine is loaded only when something is
// exported. A long journal comes as several documents, rendered by helpers
// side by side and joined in order (qpdf).
//
// A render fails only when a helper dies, reports a failure, or shows no sign
// of life (load progress, photos served, work of the web engine, pages
// written) for the stall limit; a render that keeps moving may take as long
// as it needs. The caller can cancel it. Main thread only; the functions
// return at once and report the written file's path, or none after printing
// "PDF 导出失败: " + the reason. A failed or cancelled render leaves no file.
namespace PDFExporter {

using Completion = std::function<void(const std::optional<QString>& path)>;

// One render under way. It deletes itself when it ends; hold it in a QPointer.
class Render : public QObject {
    Q_OBJECT
public:
    // Stops the helpers and removes what they wrote; the completion is not called.
    virtual void cancel() = 0;

signals:
    // `partsDone` of `parts` documents are rendered; `printing` of the others
    // are past their load.
    void progressed(int partsDone, int printing, int parts);

protected:
    using QObject::QObject;
};

// The whole-journal PDF: "Journal_" + today's date (year, abbreviated month,
// day, in the user's locale) + ".pdf".
QPointer<Render> renderHTMLtoPDF(const QString& html, Completion done);
// The same with a file name of the caller's.
QPointer<Render> renderHTMLToPDFFile(const QString& html, const QString& fileName, Completion done);

// Documents already written by writeDocuments(), rendered and joined in
// order into `fileName`; the render owns (and removes) them.
QPointer<Render> renderDocumentsToPDFFile(const QStringList& documentPaths, const QString& fileName,
                                          Completion done);
// Writes the documents into a private folder of the export folder; none when
// that fails. Any thread: the whole-journal export writes them beside the
// thread that builds them.
std::optional<QStringList> writeDocuments(const QStringList& html);

// How many entries go into one document of a journal of `entries`: the
// whole journal up to 150 entries; beyond, one document per helper that runs
// at once, of 150 to 500 entries (a helper's start costs about as much as a
// hundred entries, and each document begins a page).
qsizetype entriesPerDocument(qsizetype entries);

QString journalFileName(const QString& extension);

// The settling wait after the load (0.8 s) and the stall limit after which a
// render that shows no sign of life is ended (30 s); tests shorten them.
void setTimingsForTesting(int settleMs, int stallMs);
// Holds every photo back in the helper for `ms` more than the one before
// (tests make a slow render that keeps moving, or one that stalls).
void setPhotoDelayForTesting(int ms);

// The helper program: beside the running program when it is installed,
// else where the build put it.
QString rendererPath();

} // namespace PDFExporter
