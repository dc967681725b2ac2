#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

class JournalEntry;

// The numbers of the settings screen's statistics section. They cover the
// whole store: entries without a notebook count, and photos are counted by
// the names the entries list, whether or not the files exist.
struct JournalStatistics {
    struct Row {
        QString key; // stable name for the row's widgets
        QString label;
        QString value;
    };

    qsizetype notebookCount = 0;
    qsizetype entryCount = 0;
    qsizetype photoCount = 0;
    std::optional<QDateTime> oldestEntryDate;

    // `entriesNewestFirst` as the screen's query gives them; the oldest entry
    // is the last one.
    static JournalStatistics compute(qsizetype notebookCount,
                                     const QList<JournalEntry*>& entriesNewestFirst);

    // "笔记本" "3 个", "日志总数" "12 条", "照片总数" "5 张", and "最早记录"
    // with the oldest date while there is one.
    QList<Row> rows(const QLocale& locale = QLocale()) const;
};
