#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

class JournalEntry;

// One day of the timeline: its "yyyy-MM-dd" key and its entries, newest first.
struct JournalDaySection {
    QString key;
    QList<JournalEntry*> entries;

    friend bool operator==(const JournalDaySection&, const JournalDaySection&) = default;
};

// The lists the journal of one notebook shows, derived from its entries on
// demand: timeline order, the tag and text filters, the tags in use, the
// grouping by day, and the text summary of the newest entries for the AI
// chat. JournalEntryIndex gives the same lists from cached keys.
namespace JournalEntryLists {

// Newest first by createdAt; entries created at the same instant keep the
// order they come in.
QList<JournalEntry*> sortedEntries(const QList<JournalEntry*>& entries);

// The search as the filter compares it: lower-cased, not trimmed.
QString searchKey(const QString& searchText);
// Whether one entry passes the filters. `tags` as stored, the text and tags
// lower-cased; an empty query matches everything.
bool matches(const QString& lowerText, const QStringList& tags, const QStringList& lowerTags,
             const std::optional<QString>& selectedTag, const QString& lowerQuery);
// `sorted` filtered by an exact tag and by a case-insensitive search of the
// text and tags; the order is kept.
QList<JournalEntry*> filteredEntries(const QList<JournalEntry*>& sorted,
                                     const std::optional<QString>& selectedTag,
                                     const QString& searchText);

// Every tag once, in code-point order.
QStringList allTags(const QList<JournalEntry*>& sorted);
void sortByCodePoints(QStringList& strings);
bool codePointLess(const QString& a, const QString& b);

// `filtered` grouped by day key, newest day first; each day keeps the
// order of `filtered`.
QList<JournalDaySection> entriesByDay(const QList<JournalEntry*>& filtered, const QTimeZone& zone);

// The first `count` user-perceived characters (an emoji or a Chinese
// character is one).
QString leadingCharacters(const QString& text, int count);
// "[M月d日 HH:mm [tag, tag]] " and the first 200 characters of the text.
QString contextLine(const JournalEntry& entry, const QTimeZone& zone);
// The ten newest entries as context lines, a blank line between them.
QString aiJournalContext(const QList<JournalEntry*>& sorted, const QTimeZone& zone);

constexpr int contextEntryCount = 10;
constexpr int contextTextLength = 200;

} // namespace JournalEntryLists
