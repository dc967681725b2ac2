/*
 * Counts the journal in one pass over the entries, then turns the counts into labelled rows for
 * display. compute() fills the struct and rows() only reads it, so the same numbers can be shown
 * again in another locale.
 */
#include "settings/JournalStatistics.h"

#include "models/JournalEntry.h"
#include "platform/LocaleDates.h"

JournalStatistics JournalStatistics::compute(qsizetype notebookCount,
                                             const QList<JournalEntry*>& entriesNewestFirst) {
    JournalStatistics statistics;
    statistics.notebookCount = notebookCount;
    statistics.entryCount = entriesNewestFirst.size();
    // Names are added up per entry, so one listed by two entries counts twice.
    for (const JournalEntry* entry : entriesNewestFirst)
        statistics.photoCount += entry->photoFileNames().size();
    // last() must not be called on an empty list; the date then stays unset and rows() leaves out
    // its row.
    if (!entriesNewestFirst.isEmpty())
        statistics.oldestEntryDate = entriesNewestFirst.last()->createdAt();
    return statistics;
}

QList<JournalStatistics::Row> JournalStatistics::rows(const QLocale& locale) const {
    // Plain digits: no grouping separators, whatever the locale.
    QList<Row> rows{
        {QStringLiteral("notebooks"), QStringLiteral("笔记本"),
         QString::number(notebookCount) + QStringLiteral(" 个")},
        {QStringLiteral("entries"), QStringLiteral("日志总数"),
         QString::number(entryCount) + QStringLiteral(" 条")},
        {QStringLiteral("photos"), QStringLiteral("照片总数"),
         QString::number(photoCount) + QStringLiteral(" 张")},
    };
    if (oldestEntryDate)
        rows.append({QStringLiteral("oldest"), QStringLiteral("最早记录"),
                     LocaleDates::abbreviatedDate(*oldestEntryDate, locale)});
    return rows;
}
