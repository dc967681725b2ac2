#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include "export/NotebookSnapshot.h"

class Notebook;

// The whole-journal Markdown export: the document and its file, made from the
// journal's values as JournalSnapshot copies them (which the PDF's HTML
// document, ExportHTML, reads too); and the time line every format begins an
// entry with.
namespace JournalExport {

// "2025年3月8日 14:05", "Mar 8, 2025 2:05 PM": the locale's date with an
// abbreviated month, then its short time.
QString exportTimeText(const QDateTime& moment, const QLocale& locale = QLocale());
// "2025年3月8日 星期六 14:05", always in Chinese, in the device's time zone.
QString entryTimeText(const QDateTime& moment);

QString markdownDocument(const QList<Notebook*>& notebooks, const QDateTime& exportTime,
                         const QLocale& locale = QLocale());
// The same document from the values JournalSnapshot::of copied: any thread.
QString markdownDocument(const QList<NotebookSnapshot>& journal, const QDateTime& exportTime,
                         const QLocale& locale = QLocale());

// What an export ends in: the written file, or a message for the user.
struct Outcome {
    std::optional<QString> filePath;
    std::optional<QString> message;
};

QString nothingToExportMessage();

// The Markdown export: refuses an empty journal (`entryCount` counts every
// entry of the store, also those without a notebook), otherwise writes the
// document atomically to `filePath`, replacing a file of that name.
Outcome exportMarkdown(const QList<Notebook*>& notebooks, qsizetype entryCount,
                       const QString& filePath);
// Its second half, on copied values, for a worker thread: writes the
// document of `journal` to `filePath`.
Outcome writeMarkdown(const QList<NotebookSnapshot>& journal, const QDateTime& exportTime,
                      const QLocale& locale, const QString& filePath);

} // namespace JournalExport
