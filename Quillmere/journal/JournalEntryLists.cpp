/*
 * Computes the journal's lists straight from the entries, with no state kept between calls. The
 * functions are meant to be chained: the sorted list feeds the filter, the tag list and the chat
 * summary, and the filtered list feeds the grouping by day. None of the later steps sorts entries
 * again, so the order given at the start carries through.
 */
#include "journal/JournalEntryLists.h"

#include <algorithm>

#include <QMap>
#include <QSet>
#include <QTextBoundaryFinder>

#include "journal/JournalDates.h"
#include "models/JournalEntry.h"

namespace JournalEntryLists {

QList<JournalEntry*> sortedEntries(const QList<JournalEntry*>& entries) {
    QList<JournalEntry*> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const JournalEntry* a, const JournalEntry* b) {
                         return a->createdAt() > b->createdAt();
                     });
    return sorted;
}

QString searchKey(const QString& searchText) {
    return searchText.toLower();
}

bool matches(const QString& lowerText, const QStringList& tags, const QStringList& lowerTags,
             const std::optional<QString>& selectedTag, const QString& lowerQuery) {
    // The tag is compared as stored, so "Work" does not select an entry tagged "work". An entry
    // failing here is rejected whatever the query; the query itself must already be lower-cased.
    if (selectedTag && !tags.contains(*selectedTag))
        return false;
    if (lowerQuery.isEmpty() || lowerText.contains(lowerQuery))
        return true;
    return std::any_of(lowerTags.cbegin(), lowerTags.cend(),
                       [&](const QString& tag) { return tag.contains(lowerQuery); });
}

QList<JournalEntry*> filteredEntries(const QList<JournalEntry*>& sorted,
                                     const std::optional<QString>& selectedTag,
                                     const QString& searchText) {
    const QString query = searchKey(searchText);
    QList<JournalEntry*> filtered;
    for (JournalEntry* entry : sorted) {
        QStringList lowerTags;
        for (const QString& tag : entry->tags())
            lowerTags << tag.toLower();
        if (matches(entry->text().toLower(), entry->tags(), lowerTags, selectedTag, query))
            filtered << entry;
    }
    return filtered;
}

bool codePointLess(const QString& a, const QString& b) {
    // UTF-16 order differs from code-point order only where a surrogate meets
    // a unit at or above U+E000; moving those ranges past each other fixes it.
    const auto weight = [](char16_t unit) {
        // Units from U+E000 up drop below the surrogates, which move to the top. U+FF01 weighs
        // 0xF701, while U+1F600 begins with 0xD83D and weighs 0xF83D, so it sorts after, as its
        // code point demands.
        if (unit >= 0xE000)
            return unit - 0x800;
        if (unit >= 0xD800)
            return unit + 0x2000;
        return int(unit);
    };
    const qsizetype length = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return weight(x) < weight(y);
    }
    // With no differing unit one string is a prefix of the other, and the shorter goes first: "ab"
    // before "abc".
    return a.size() < b.size();
}

void sortByCodePoints(QStringList& strings) {
    std::sort(strings.begin(), strings.end(), codePointLess);
}

QStringList allTags(const QList<JournalEntry*>& sorted) {
    QSet<QString> seen;
    QStringList tags;
    for (const JournalEntry* entry : sorted) {
        for (const QString& tag : entry->tags()) {
            if (!seen.contains(tag)) {
                seen.insert(tag);
                tags << tag;
            }
        }
    }
    sortByCodePoints(tags);
    return tags;
}

QList<JournalDaySection> entriesByDay(const QList<JournalEntry*>& filtered, const QTimeZone& zone) {
    QMap<QString, QList<JournalEntry*>> days;
    for (JournalEntry* entry : filtered)
        days[JournalDates::dayKey(entry->createdAt(), zone)] << entry;
    QList<JournalDaySection> sections;
    sections.reserve(days.size());
    // The map runs through its keys in ascending order, so prepending each day leaves the newest
    // first.
    for (auto day = days.cbegin(); day != days.cend(); ++day)
        sections.prepend(JournalDaySection{day.key(), day.value()});
    return sections;
}

// Steps over one grapheme at a time, so the cut never splits a character made of several UTF-16
// units. For "ab" and a count of 3 the third step finds no boundary and the whole text is
// returned; a count of 0 gives an empty string.
QString leadingCharacters(const QString& text, int count) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < count) {
        if (graphemes.toNextBoundary() < 0)
            return text;
        ++taken;
    }
    return text.left(graphemes.position());
}

QString contextLine(const JournalEntry& entry, const QTimeZone& zone) {
    QString line = QStringLiteral("[") + JournalDates::contextTime(entry.createdAt(), zone);
    const QStringList tags = entry.tags();
    // The tag brackets sit inside the outer pair: "[3月5日 09:07 [a, b]] text", or "[3月5日 09:07]
    // text" without tags.
    if (!tags.isEmpty())
        line += QStringLiteral(" [") + tags.join(QStringLiteral(", ")) + QStringLiteral("]");
    line += QStringLiteral("] ");
    line += leadingCharacters(entry.text(), contextTextLength);
    return line;
}

QString aiJournalContext(const QList<JournalEntry*>& sorted, const QTimeZone& zone) {
    QStringList lines;
    // Takes the front of the list, so the entries must come newest first. A shorter list is used
    // whole, and an empty one gives an empty string.
    for (const JournalEntry* entry : sorted.mid(0, contextEntryCount))
        lines << contextLine(*entry, zone);
    return lines.join(QStringLiteral("\n\n"));
}

} // namespace JournalEntryLists
