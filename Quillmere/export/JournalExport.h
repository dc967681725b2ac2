#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

class JournalEntry;
class Notebook;

// The whole-journal exports: which notebooks and entries they hold, in which
// order, and the Markdown document with its file. The PDF's HTML document
// (ExportHTML) walks the journal the same way.
namespace JournalExport {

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

// "2025年3月8日 14:05", "Mar 8, 2025 2:05 PM": the locale's date with an
// abbreviated month, then its short time.
QString exportTimeText(const QDateTime& moment, const QLocale& locale = QLocale());
// "2025年3月8日 星期六 14:05", always in Chinese, in the device's time zone.
QString entryTimeText(const QDateTime& moment);

QString markdownDocument(const QList<Notebook*>& notebooks, const QDateTime& exportTime,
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

} // namespace JournalExport
