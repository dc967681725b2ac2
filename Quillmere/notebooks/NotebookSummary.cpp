/*
 * Derives the entry count, the newest entry and short text previews directly from the arguments,
 * keeping no state.
 */
#include "notebooks/NotebookSummary.h"

#include <QTextBoundaryFinder>

#include "models/JournalEntry.h"
#include "models/Notebook.h"

namespace NotebookSummary {

qsizetype entryCount(const Notebook& notebook) {
    return notebook.entries().size();
}

JournalEntry* newestEntry(const Notebook& notebook) {
    JournalEntry* newest = nullptr;
    for (JournalEntry* entry : notebook.entries()) {
        if (!newest || entry->createdAt() > newest->createdAt())
            newest = entry;
    }
    return newest;
}

QString leadingCharacters(const QString& text, int length) {
    if (length <= 0)
        return QString();
    // Steps over grapheme boundaries, so a combined emoji is not cut in half: "abcd" with length 2
    // stops at position 2 and gives "ab"; a shorter text comes back whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == length)
            return text.left(finder.position());
    }
    return text;
}

} // namespace NotebookSummary
