/*
 * Turns live notebooks into plain values for the exports. walk selects and orders notebooks and
 * entries as borrowed pointers, of copies the values behind them, and the two counters read only
 * those copies. The model objects must therefore stay alive until of returns.
 */
#include "export/JournalSnapshot.h"

#include <algorithm>
#include <utility>

#include "models/JournalEntry.h"
#include "models/Notebook.h"

namespace JournalSnapshot {

QList<JournalEntry*> entriesNewestFirst(const Notebook& notebook) {
    QList<JournalEntry*> entries = notebook.entries();
    // Sorts a local list, so the notebook keeps its own order. The comparison must stay strict:
    // `>=` would break the ordering std::stable_sort requires.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const JournalEntry* a, const JournalEntry* b) {
                         return a->createdAt() > b->createdAt();
                     });
    return entries;
}

QList<NotebookSection> walk(const QList<Notebook*>& notebooks) {
    QList<NotebookSection> sections;
    for (Notebook* notebook : notebooks) {
        // The null test comes first because the second test dereferences the pointer.
        if (!notebook || notebook->entries().isEmpty())
            continue;
        sections.append({notebook, entriesNewestFirst(*notebook)});
    }
    return sections;
}

QList<NotebookSnapshot> of(const QList<Notebook*>& notebooks) {
    QList<NotebookSnapshot> journal;
    for (const NotebookSection& section : walk(notebooks)) {
        // The pointer needs no check here, as walk drops null notebooks.
        NotebookSnapshot notebook{section.notebook->name(), {}};
        notebook.entries.reserve(section.entries.size());
        for (const JournalEntry* entry : section.entries)
            notebook.entries.append(EntrySnapshot::of(*entry));
        journal.append(std::move(notebook));
    }
    return journal;
}

qsizetype entryCount(const QList<NotebookSnapshot>& journal) {
    qsizetype count = 0;
    for (const NotebookSnapshot& notebook : journal)
        count += notebook.entries.size();
    return count;
}

qsizetype photoCount(const QList<NotebookSnapshot>& journal) {
    qsizetype count = 0;
    for (const NotebookSnapshot& notebook : journal) {
        for (const EntrySnapshot& entry : notebook.entries)
            count += entry.photoFileNames.size();
    }
    return count;
}

} // namespace JournalSnapshot
