#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

class JournalEntry;
class Notebook;

// What the notebook screens show of a notebook besides its own fields: the
// number of entries and the newest entry's preview.
namespace NotebookSummary {

constexpr int kPreviewLength = 50;

qsizetype entryCount(const Notebook& notebook);
// The entry with the latest createdAt; among equals the first in the
// notebook's own order. None for a notebook without entries.
JournalEntry* newestEntry(const Notebook& notebook);
// The first `length` user-perceived characters of `text`, nothing added.
QString leadingCharacters(const QString& text, int length = kPreviewLength);

} // namespace NotebookSummary
