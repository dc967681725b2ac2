/*
 * Builds one Markdown string from a journal and writes it out as UTF-8. exportMarkdown takes live
 * notebooks, has JournalSnapshot::of copy them and hands the copies to writeMarkdown, which gets
 * the text from markdownDocument and passes the bytes to AtomicFile. An Outcome carries either the
 * path or a message, so callers can test either one.
 */
#include "export/JournalExport.h"

#include "export/JournalSnapshot.h"
#include "platform/LocaleDates.h"
#include "platform/files/AtomicFile.h"

namespace JournalExport {

QString exportTimeText(const QDateTime& moment, const QLocale& locale) {
    return LocaleDates::abbreviatedDate(moment, locale) + QLatin1Char(' ') +
           LocaleDates::shortTime(moment, locale);
}

QString entryTimeText(const QDateTime& moment) {
    // Built once, on first use; C++ makes that initialisation thread-safe, which matters because
    // documents may be made on a worker thread. The weekday name for dddd comes from this locale.
    static const QLocale chinese(QLocale::Chinese, QLocale::China);
    return chinese.toString(moment.toLocalTime(), QStringLiteral("yyyy年M月d日 dddd HH:mm"));
}

namespace {

// Appends one entry to `out`. Parts that are empty leave no heading behind, and each part written
// ends in a blank line so the next starts a new block.
void appendJournalEntry(QString& out, const EntrySnapshot& entry) {
    out += QStringLiteral("## ") + entryTimeText(entry.createdAt) + QStringLiteral("\n\n");
    if (!entry.text.isEmpty())
        out += entry.text + QStringLiteral("\n\n");
    const qsizetype photos = entry.photoFileNames.size();
    if (photos > 0)
        out += QStringLiteral("📷 ") + QString::number(photos) + QStringLiteral(" 张照片\n\n");
    if (entry.hasAIReflect())
        out += QStringLiteral("### AI Reflect\n\n") + entry.aiReflectText + QStringLiteral("\n\n");
    const QStringList& comments = entry.comments;
    if (!comments.isEmpty()) {
        out += QStringLiteral("### 补记\n\n");
        for (const QString& comment : comments)
            out += QStringLiteral("- ") + comment + QLatin1Char('\n');
        // The items end in a single newline to stay one list; this second newline closes it.
        out += QLatin1Char('\n');
    }
    const QStringList& tags = entry.tags;
    if (!tags.isEmpty()) {
        QStringList marked;
        marked.reserve(tags.size());
        // Tags a and b become "#a #b"; with no space after the sign, Markdown doesn't read the
        // line as a heading.
        for (const QString& tag : tags)
            marked.append(QLatin1Char('#') + tag);
        out += marked.join(QLatin1Char(' ')) + QStringLiteral("\n\n");
    }
    // Needs the blank line before it: directly under text, `---` would make that text a heading.
    out += QStringLiteral("---\n\n");
}

} // namespace

QString markdownDocument(const QList<Notebook*>& notebooks, const QDateTime& exportTime,
                         const QLocale& locale) {
    return markdownDocument(JournalSnapshot::of(notebooks), exportTime, locale);
}

QString markdownDocument(const QList<NotebookSnapshot>& journal, const QDateTime& exportTime,
                         const QLocale& locale) {
    QString out = QStringLiteral("# Journal 日志导出\n\n");
    out += QStringLiteral("导出时间：") + exportTimeText(exportTime, locale) +
           QStringLiteral("\n\n---\n\n");
    for (const NotebookSnapshot& notebook : journal) {
        out += QStringLiteral("# 📓 ") + notebook.name + QStringLiteral("\n\n");
        for (const EntrySnapshot& entry : notebook.entries)
            appendJournalEntry(out, entry);
    }
    return out;
}

QString nothingToExportMessage() {
    return QStringLiteral("没有可导出的日志");
}

Outcome exportMarkdown(const QList<Notebook*>& notebooks, qsizetype entryCount,
                       const QString& filePath) {
    // Tests the caller's count, not `notebooks`: with a count of 2 and no filled notebook, a
    // document of just title and time is written.
    if (entryCount == 0)
        return {std::nullopt, nothingToExportMessage()};
    return writeMarkdown(JournalSnapshot::of(notebooks), QDateTime::currentDateTime(), QLocale(),
                         filePath);
}

Outcome writeMarkdown(const QList<NotebookSnapshot>& journal, const QDateTime& exportTime,
                      const QLocale& locale, const QString& filePath) {
    const QString failure = QStringLiteral("❌ 导出失败: ");
    if (filePath.isEmpty())
        return {std::nullopt, failure + QStringLiteral("无效的文件名")};
    const QByteArray bytes = markdownDocument(journal, exportTime, locale).toUtf8();
    QString error;
    if (!AtomicFile::write(filePath, bytes, &error))
        return {std::nullopt, failure + error};
    return {filePath, std::nullopt};
}

} // namespace JournalExport
