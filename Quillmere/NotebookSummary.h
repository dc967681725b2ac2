#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

class JournalEntry;
class Notebook;

// What the notebook screens show of a notebook besides its own fields: the
// number of entries, the newest entry's preview and the creation date.
namespace NotebookSummary {

constexpr int kPreviewLength = 50;

qsizetype entryCount(const Notebook& notebook);
// The entry with the latest createdAt; among equals the first in the
// notebook's own order. None for a notebook without entries.
JournalEntry* newestEntry(const Notebook& notebook);
// The first `length` user-perceived characters of `text`, nothing added.
QString leadingCharacters(const QString& text, int length = kPreviewLength);
// Year, abbreviated month and day in the locale's own order, e.g.
// "2025年3月8日" or "Mar 8, 2025"; the date is the local day of `moment`.
QString abbreviatedDate(const QDateTime& moment, const QLocale& locale = QLocale());

} // namespace NotebookSummary
