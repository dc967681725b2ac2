#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>

#include "theme/AppTheme.h"

class Notebook;

// The HTML document behind the whole-journal PDF: a print-styled page with
// every notebook's entries (Markdown as HTML, photos inline as data: URIs,
// reflection, comments, tags, edit mark). Every user text is escaped, so a
// journal can never add markup or script to the page.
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

// The bytes of a stored photo, restoring a missing file from its record
// first; none when it cannot be read whole.
std::optional<QByteArray> readStoredPhoto(const QString& fileName);
// The photo embedded as "<img class='photo' src='data:…;base64,…' />": PNG
// when the name ends in ".png", JPEG otherwise.
QString photoTag(const QString& fileName, const QByteArray& bytes);

// The export time of the title block: the locale's long date and short time.
QString exportTimeText(const QDateTime& moment, const QLocale& locale = QLocale());

// The whole document. Reads the photo files (restoring a missing one from
// its record) and embeds them unchanged.
QString buildExportHTML(const QList<Notebook*>& notebooks, AppTheme theme,
                        const QDateTime& exportTime = QDateTime::currentDateTime(),
                        const QLocale& locale = QLocale());

} // namespace ExportHTML
