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
// exported. A long document is printed by several helpers side by side,
// each a run of its pages, joined in order (qpdf).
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
    // `partsDone` of `parts` helpers have ended; `printing` of the others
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

// The documents of one render, written by writeDocuments().
struct Documents {
    QStringList paths;     // one per helper; the whole document last
    QList<qsizetype> cuts; // for each but the last: the entries it holds
};

// Documents printed into `fileName` by one helper each, side by side: each
// prints a run of the pages, and joined they are exactly the pages of one
// render of the last (whole) document. With several, one more helper
// measures the whole document, from which the runs are shared out. The
// render owns (and removes) the documents.
QPointer<Render> renderDocumentsToPDFFile(const Documents& documents, const QString& fileName,
                                          Completion done);
// Writes the document for up to `helpers` helpers into a private folder of
// the export folder: the whole document last, and before it the document up
// to a cut between entries for each other helper; none when that fails. Any
// thread: the whole-journal export writes them beside the thread that
// builds the document.
std::optional<Documents> writeDocuments(const QString& html, int helpers);

// How many helpers share the document of a journal of `entries`: one up to
// a few hundred entries; beyond, up to one per helper that runs at once.
// Each lays out the document up to its part (laying out is about a third
// of a render's work), and prints its share of the pages.
inline constexpr qsizetype kEntriesPerHelper = 150;
int helpersFor(qsizetype entries);
// The same for a system with `availableBytes` free (0: unknown).
int helpersFor(qsizetype entries, qint64 availableBytes);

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
