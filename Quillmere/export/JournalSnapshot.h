#pragma once

#include <QList>

#include "export/NotebookSnapshot.h"

class JournalEntry;
class Notebook;

// What the whole-journal exports hold, in which order, and the copy of its
// values that every format (Markdown, the PDF's HTML document) reads.
namespace JournalSnapshot {

struct NotebookSection {
    Notebook* notebook = nullptr;
    QList<JournalEntry*> entries; // newest first
};

// A notebook's entries newest first; entries created at the same instant keep
// the order of the notebook's list.
QList<JournalEntry*> entriesNewestFirst(const Notebook& notebook);
// The notebooks in the order given, each with its entries; notebooks without
// entries are left out (entries without a notebook never appear).
QList<NotebookSection> walk(const QList<Notebook*>& notebooks);

// The journal's values in the order of the walk, copied on the main thread so
// that a document can be made from them on a worker thread.
QList<NotebookSnapshot> of(const QList<Notebook*>& notebooks);
qsizetype entryCount(const QList<NotebookSnapshot>& journal);
// The photo names of every entry, counted as the documents refer to them.
qsizetype photoCount(const QList<NotebookSnapshot>& journal);

} // namespace JournalSnapshot
