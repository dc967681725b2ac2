#pragma once

#include <QDateTime>
#include <QString>

class JournalEntry;
class ModelContext;
class Notebook;

// Notebooks and entries put straight into a store's context, unsaved, for the
// tests of what is built from a journal.
namespace JournalRecords {

// `hour`:`minute` local time on `day` March 2025.
QDateTime at(int day, int hour, int minute = 0);
// An orange notebook with the book symbol, first in the list.
Notebook* addNotebook(ModelContext* context, const QString& name);
// An entry of text alone, created and last changed at `createdAt`.
JournalEntry* addEntry(ModelContext* context, Notebook* notebook, const QString& text,
                       const QDateTime& createdAt);

} // namespace JournalRecords
