#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "export/NotebookSnapshot.h"
#include "theme/AppTheme.h"

class Notebook;

// The HTML document behind the whole-journal PDF: a print-styled page with
// every notebook's entries (Markdown as HTML, photos, reflection, comments,
// tags, edit mark). Every user text is escaped, so a journal can never add
// markup or script to the page. Photos are referred to by name under the PDF
// helper's private scheme, which serves them from the photo files: the
// document stays small however many photos the journal holds.
namespace ExportHTML {

// "#RRGGBB" of the document's headings and accents; themes after forest share
// the rose colour.
QString accent(AppTheme theme);
// & < > as entities (in that order); quotes stay.
QString escape(QStringView text);

// One line: escaped, then **strong**, *em* and `code`.
QString inlineMarkdownToHTML(QStringView line);
// The app's line-based Markdown as block elements, each ending in a line feed.
QString markdownToHTML(QStringView text);

// Whether a stored photo can be read, restoring a missing file from its
// record first (on the main thread, also when asked from a worker).
bool storedPhotoIsReadable(const QString& fileName);
using PhotoCheck = std::function<bool(const QString& fileName)>;
// The address under which the PDF helper serves a photo of the photo folder.
QString photoURL(const QString& fileName);
// "<img class='photo' src='quillmere-export://photo/NAME' />".
QString photoTag(const QString& fileName);

// The export time of the title block: the locale's long date and short time.
QString exportTimeText(const QDateTime& moment, const QLocale& locale = QLocale());

// The whole document. Checks the photo files (restoring a missing one from
// its record) and refers to those that can be read.
QString buildExportHTML(const QList<Notebook*>& notebooks, AppTheme theme,
                        const QDateTime& exportTime = QDateTime::currentDateTime(),
                        const QLocale& locale = QLocale());

// The same document from the journal's values, on any thread. With
// `entriesPerGroup`, each notebook's entries also sit in plain div blocks of
// that many, which change nothing on the page: the web engine, printing a
// page, passes over a whole block that lies off it, so the pages of a long
// journal print several times faster.
inline constexpr qsizetype kEntriesPerPrintGroup = 50;
// Where each entry begins in a document of buildExportHTML(), in order.
// User text is escaped, so an entry's markup is found only where one begins.
QList<qsizetype> entryStarts(const QString& html);
QString buildExportHTML(const QList<NotebookSnapshot>& journal, AppTheme theme,
                        const QDateTime& exportTime, const QLocale& locale,
                        const PhotoCheck& photoIsReadable = storedPhotoIsReadable,
                        qsizetype entriesPerGroup = 0);

} // namespace ExportHTML
