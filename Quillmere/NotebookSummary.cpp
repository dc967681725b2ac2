/*
 * Derives the entry count, newest entry, text preview and date text for a notebook; the functions
 * are independent and keep no state besides compiled patterns.
 */
#include "NotebookSummary.h"

#include <QRegularExpression>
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
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Boundaries are code-unit positions: for a letter, a two-unit emoji and a letter, length 2
    // stops at position 3, so the emoji isn't cut. Shorter text runs out of boundaries and is
    // returned whole.
    while (finder.toNextBoundary() != -1) {
        if (++count == length)
            return text.left(finder.position());
    }
    return text;
}

QString abbreviatedDate(const QDateTime& moment, const QLocale& locale) {
    // The locale's long date without the weekday and with the short month
    // name keeps each language's own order and punctuation.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // "dddd, MMMM d, yyyy" becomes " MMMM d, yyyy" here and ends as "MMM d, yyyy"; the space keeps
    // the neighbours apart when the weekday stands in the middle.
    static const QRegularExpression weekday(QStringLiteral("[,，、]?\\s*d{4}[,，、]?\\s*"));
    format.replace(weekday, QStringLiteral(" "));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Guarded because "yy" also matches inside "yyyy" and would double it to eight letters.
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    format = format.trimmed();
    static const QRegularExpression strayEdges(QStringLiteral("^[,，、\\s]+|[,，、\\s]+$"));
    format.remove(strayEdges);
    return locale.toString(moment.toLocalTime().date(), format);
}

} // namespace NotebookSummary
