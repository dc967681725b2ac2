/*
 * Builds the whole-journal page as one string and decides which stored photos it may refer to.
 * buildExportHTML() writes head and title, then passes each entry to appendEntry(), whose Markdown
 * runs through markdownToHTML(), blockFor() and inlineMarkdownToHTML(), where it is escaped before
 * any tag is added. Only the photo check deals with threads: a worker looks at the file itself and
 * asks the main thread when it is missing, so that thread's event loop must keep running
 * meanwhile. entryStarts() depends on the exact opening tag that appendEntry() writes.
 */
#include "export/ExportHTML.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include "export/JournalExport.h"
#include "export/JournalSnapshot.h"
#include "models/PhotoStorage.h"
#include "platform/LocaleDates.h"
#include "platform/files/Paths.h"

namespace ExportHTML {

// The value is pasted into style rules as it is, and documentHead() appends two more digits to it,
// so it must keep the six-digit form.
QString accent(AppTheme theme) {
    switch (theme.value()) {
    case AppTheme::claude:
        return QStringLiteral("#D4793A");
    case AppTheme::midnight:
        return QStringLiteral("#7C83FF");
    case AppTheme::lavender:
        return QStringLiteral("#8B5CF6");
    case AppTheme::forest:
        return QStringLiteral("#2D8A4E");
    default:
        return QStringLiteral("#E05A6D");
    }
}

// A single pass over the input, so the ampersand of an entity just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Since quotes pass through, the result suits element content, not
// a quoted attribute.
QString escape(QStringView text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

namespace {

// One character of an inline span: anything but a line terminator, as the
// dot of the platform's regular expressions matches.
QRegularExpression spanPattern(const QString& open, const QString& close) {
    static const QString character =
        QStringLiteral("[^\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]");
    // Both delimiters are pattern source, so the caller must escape an asterisk. The lazy +? needs
    // at least one character and stops at the nearest closing mark: "**a** b **c**" gives two
    // spans, not one. The group is what the replacements insert as \1.
    return QRegularExpression(open + QLatin1Char('(') + character + QStringLiteral("+?)") + close);
}

// The category covers the no-break space and the ideographic space U+3000 as well as the plain
// one. A tab is a control character outside that category, hence its own test.
bool isSpaceWithoutLineBreak(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Returns a view into the caller's text rather than a copy, so it is valid only as long as that
// text. A line of spaces gives an empty view.
QStringView trimmedWithoutLineBreaks(QStringView line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isSpaceWithoutLineBreak(line[begin]))
        ++begin;
    while (end > begin && isSpaceWithoutLineBreak(line[end - 1]))
        --end;
    return line.mid(begin, end - begin);
}

// Takes raw text: inlineMarkdownToHTML() does the escaping, and content escaped beforehand would
// show its entities on the page.
QString wrapped(const char* tag, QStringView content) {
    const QString name = QLatin1String(tag);
    return QLatin1Char('<') + name + QLatin1Char('>') + inlineMarkdownToHTML(content) +
           QStringLiteral("</") + name + QStringLiteral(">\n");
}

// Expects a trimmed line that is not empty; markdownToHTML() sees to both. The marker is cut off
// with its space: "### Plan **A**" becomes <h3>Plan <strong>A</strong></h3>. A marker without its
// space, as in "#tag", stays a paragraph.
QString blockFor(QStringView line) {
    if (line.startsWith(u"### "))
        return wrapped("h3", line.mid(4));
    if (line.startsWith(u"## "))
        return wrapped("h2", line.mid(3));
    if (line.startsWith(u"# "))
        return wrapped("h1", line.mid(2));
    if (line.startsWith(u"> "))
        return wrapped("blockquote", line.mid(2));
    if (line.startsWith(u"- ") || line.startsWith(u"* "))
        return wrapped("li", line.mid(2));
    return wrapped("p", line);
}

// An unreadable photo, or an empty check, yields an empty string, so the page gets no broken
// image.
QString photoLine(const QString& name, const PhotoCheck& photoIsReadable) {
    if (!photoIsReadable || !photoIsReadable(name))
        return {};
    return QStringLiteral("    ") + photoTag(name) + QLatin1Char('\n');
}

void appendEntry(QString& body, const EntrySnapshot& entry, const QLocale& locale,
                 const PhotoCheck& photoIsReadable) {
    // entryStarts() searches for this tag character by character. Changing its quotes or adding an
    // attribute here means changing it there too.
    body += QStringLiteral("<div class='entry'>\n");
    body += QStringLiteral("  <div class='entry-date'>") +
            JournalExport::entryTimeText(entry.createdAt) + QStringLiteral("</div>\n");
    if (!entry.text.isEmpty())
        body += QStringLiteral("  <div class='entry-text'>") + markdownToHTML(entry.text) +
                QStringLiteral("</div>\n");
    if (!entry.photoFileNames.isEmpty()) {
        body += QStringLiteral("  <div class='photos'>\n");
        for (const QString& name : entry.photoFileNames)
            body += photoLine(name, photoIsReadable);
        body += QStringLiteral("  </div>\n");
    }
    // The reflection is rendered as Markdown like the entry's text, while comments and tags below
    // are only escaped and show their marks as typed.
    if (entry.hasAIReflect()) {
        body += QStringLiteral("  <div class='ai-reflect'>\n"
                               "    <div class='ai-reflect-title'>✨ AI Reflect</div>\n"
                               "    <div class='ai-reflect-text'>") +
                markdownToHTML(entry.aiReflectText) + QStringLiteral("</div>\n  </div>\n");
    }
    if (!entry.comments.isEmpty()) {
        body += QStringLiteral("  <div class='comments'>\n"
                               "    <div class='comments-title'>补记</div>\n");
        for (const QString& comment : entry.comments)
            body += QStringLiteral("    <div class='comment-item'>") + escape(comment) +
                    QStringLiteral("</div>\n");
        body += QStringLiteral("  </div>\n");
    }
    if (!entry.tags.isEmpty()) {
        body += QStringLiteral("  <div class='tags'>");
        for (const QString& tag : entry.tags)
            body +=
                QStringLiteral("<span class='tag'>#") + escape(tag) + QStringLiteral("</span> ");
        body += QStringLiteral("</div>\n");
    }
    // The edited flag decides, not a comparison of the two times; updatedAt only supplies the date
    // shown.
    if (entry.edited)
        body += QStringLiteral("  <div class='edited'>已编辑 ") +
                locale.toString(entry.updatedAt.toLocalTime(), QStringLiteral("M月d日 HH:mm")) +
                QStringLiteral("</div>\n");
    body += QStringLiteral("</div>\n<hr/>\n");
}

// Leaves the body element open: buildExportHTML() appends the content and closes it after the
// footer. The class names must match those written by appendEntry() and photoTag().
QString documentHead(const QString& a) {
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n");
    html += QStringLiteral("    @page { size: A4; margin: 36px; }\n");
    html += QStringLiteral("    body { font-family: -apple-system, 'PingFang SC', sans-serif; "
                           "padding: 20px; color: #333; line-height: 1.8; }\n");
    html += QStringLiteral("    h1.nb-title { font-size: 24px; color: ") + a +
            QStringLiteral("; border-bottom: 2px solid ") + a +
            QStringLiteral("; padding-bottom: 6px; margin-top: 30px; }\n");
    html += QStringLiteral("    .entry { margin: 20px 0; }\n");
    html +=
        QStringLiteral("    .entry-date { font-size: 13px; color: #888; margin-bottom: 6px; }\n");
    html += QStringLiteral("    .entry-text { font-size: 15px; line-height: 1.8; }\n");
    html += QStringLiteral(
        "    .entry-text h1, .entry-text h2, .entry-text h3 { margin: 10px 0 6px; }\n");
    html += QStringLiteral("    .entry-text blockquote { border-left: 3px solid ") + a +
            QStringLiteral("; margin: 8px 0; padding: 4px 12px; color: #666; }\n");
    html += QStringLiteral("    .entry-text code { background: #f5f5f5; padding: 2px 5px; "
                           "border-radius: 3px; font-size: 13px; }\n");
    html += QStringLiteral("    .entry-text pre { background: #f5f5f5; padding: 12px; "
                           "border-radius: 6px; overflow-x: auto; }\n");
    html += QStringLiteral("    .entry-text pre code { background: none; padding: 0; }\n");
    html += QStringLiteral("    .entry-text ul, .entry-text ol { padding-left: 20px; }\n");
    html += QStringLiteral("    .photos { margin: 10px 0; }\n");
    html += QStringLiteral(
        "    .photo { max-width: 100%; max-height: 400px; width: auto; height: auto; "
        "object-fit: contain; border-radius: 8px; margin: 6px 0; display: block; }\n");
    html += QStringLiteral("    .tags { margin: 8px 0; }\n");
    // Appending 18 to the six digits makes an eight-digit colour whose last pair is the opacity:
    // #2D8A4E18 is the accent at 24/255, about 9 percent, a pale ground for text in the full
    // accent.
    html += QStringLiteral("    .tag { display: inline-block; font-size: 12px; color: ") + a +
            QStringLiteral("; background: ") + a +
            QStringLiteral("18; padding: 2px 8px; border-radius: 10px; margin-right: 4px; }\n");
    html +=
        QStringLiteral("    .ai-reflect { margin: 12px 0; padding: 10px 14px; background: #f8f4ff; "
                       "border-radius: 8px; border-left: 3px solid ") +
        a + QStringLiteral("; }\n");
    html += QStringLiteral("    .ai-reflect-title { font-size: 12px; font-weight: 600; color: ") +
            a + QStringLiteral("; margin-bottom: 6px; }\n");
    html += QStringLiteral(
        "    .ai-reflect-text { font-size: 13px; line-height: 1.7; color: #555; }\n");
    html +=
        QStringLiteral("    .comments { margin: 12px 0; padding: 8px 14px; background: #f5f5f5; "
                       "border-radius: 8px; border-left: 2px solid #ccc; }\n");
    html += QStringLiteral("    .comments-title { font-size: 12px; font-weight: 600; color: #888; "
                           "margin-bottom: 4px; }\n");
    html += QStringLiteral("    .comment-item { font-size: 13px; color: #555; padding: 4px 0; "
                           "border-bottom: 1px solid #eee; }\n");
    html += QStringLiteral("    .comment-item:last-child { border-bottom: none; }\n");
    html += QStringLiteral("    .edited { font-size: 11px; color: #bbb; margin-top: 4px; }\n");
    html +=
        QStringLiteral("    hr { border: none; border-top: 1px solid #eee; margin: 16px 0; }\n");
    html += QStringLiteral(
        "    .footer { text-align: center; font-size: 11px; color: #ccc; margin-top: 40px; }\n");
    html += QStringLiteral("</style>\n</head>\n<body>\n");
    return html;
}

// Styled inline and without a class, so the nb-title rule for notebook headings does not reach
// this heading.
QString titleBlock(const QString& a, const QDateTime& exportTime, const QLocale& locale) {
    return QStringLiteral("<div style=\"text-align:center; margin-bottom:30px;\">\n") +
           QStringLiteral("    <h1 style=\"font-size:28px; color:") + a +
           QStringLiteral(";\">Journal</h1>\n") +
           QStringLiteral("    <p style=\"font-size:12px; color:#aaa;\">导出时间：") +
           exportTimeText(exportTime, locale) + QStringLiteral("</p>\n</div>\n");
}

} // namespace

QString inlineMarkdownToHTML(QStringView line) {
    static const QRegularExpression strong =
        spanPattern(QStringLiteral("\\*\\*"), QStringLiteral("\\*\\*"));
    static const QRegularExpression emphasis =
        spanPattern(QStringLiteral("\\*"), QStringLiteral("\\*"));
    static const QRegularExpression code = spanPattern(QStringLiteral("`"), QStringLiteral("`"));
    // Escaping has to come first, or it would turn the tags added below into visible text. The
    // entities contain no asterisk or backtick, so they cannot start or end a span.
    QString html = escape(line);
    // Double asterisks go before single ones. The other way round, the single pattern would match
    // "**a*" inside "**a**" and leave <em>*a</em>* behind.
    html.replace(strong, QStringLiteral("<strong>\\1</strong>"));
    html.replace(emphasis, QStringLiteral("<em>\\1</em>"));
    html.replace(code, QStringLiteral("<code>\\1</code>"));
    return html;
}

// Works line by line with one piece of state, whether a code fence is open. "a", an empty line and
// "- b" become a paragraph, a break and a list item. Empty text still counts as one empty line and
// gives a break, which is why appendEntry() tests for it first.
QString markdownToHTML(QStringView text) {
    QString html;
    bool inCode = false;
    for (const QStringView line : text.split(QLatin1Char('\n'))) {
        // The fence is looked for in the untrimmed line, so an indented one is ordinary text.
        // Whatever follows the backticks, such as a language name, is dropped.
        if (line.startsWith(u"```")) {
            html += inCode ? QStringLiteral("</code></pre>\n") : QStringLiteral("<pre><code>");
            inCode = !inCode;
            continue;
        }
        if (inCode) {
            // Code keeps its indentation and its asterisks: it is neither trimmed nor searched for
            // inline marks, only escaped.
            html += escape(line) + QLatin1Char('\n');
            continue;
        }
        const QStringView trimmed = trimmedWithoutLineBreaks(line);
        html += trimmed.isEmpty() ? QStringLiteral("<br/>\n") : blockFor(trimmed);
    }
    // Closes a fence the text left open; otherwise the rest of the page would fall inside the code
    // block.
    if (inCode)
        html += QStringLiteral("</code></pre>\n");
    return html;
}

namespace {

// Set when the application object goes away. From then on the main thread
// answers nothing, and a worker waiting for it would hold up the exit for
// ever: the application waits for the pool's workers as it ends.
std::atomic<bool> mainThreadGone{false};
// The value itself means nothing. Its initialiser runs while static objects are built and
// registers a routine that Qt calls when the application object is destroyed.
const bool watchesTheExit = [] {
    qAddPostRoutine([] { mainThreadGone.store(true); });
    return true;
}();

// Asks the main thread, which owns the store, to restore a missing photo
// file. Unanswered (the application ends meanwhile) counts as unreadable.
bool askMainThread(QCoreApplication* app, const QString& fileName) {
    struct Answer {
        QMutex mutex;
        QWaitCondition given;
        std::optional<bool> readable;
    };
    // Shared ownership, because the worker may give up and return before the queued call runs;
    // that call must still find the mutex and the result alive.
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        app,
        [answer, fileName] {
            // Worked out before the lock is taken: a slow restore under the mutex would keep the
            // worker's timed wait from returning, and with it the look at mainThreadGone.
            const bool readable = storedPhotoIsReadable(fileName);
            QMutexLocker locker(&answer->mutex);
            answer->readable = readable;
            answer->given.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker locker(&answer->mutex);
    // The flag's setter wakes nobody, so the wait ends every 50 ms to look at it again. An answer
    // given before the first wait is not missed, since it is tested under the same mutex. The
    // optional keeps "no answer yet" apart from "not readable".
    while (!answer->readable && !mainThreadGone.load())
        answer->given.wait(&answer->mutex, QDeadlineTimer(50));
    return answer->readable.value_or(false);
}

} // namespace

bool storedPhotoIsReadable(const QString& fileName) {
    // Comes before every use of the name, since further down it is joined to the photo folder's
    // path.
    if (!Paths::isPlainFileName(fileName))
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    // The call queued by askMainThread() lands here too: it runs on the application's thread, so
    // it goes to the store directly and never queues another. No path from the store means not
    // readable.
    if (!app || QThread::currentThread() == app->thread()) {
        const std::optional<QString> path = PhotoStorage::localPhotoPath(fileName);
        return path && QFileInfo(*path).isReadable();
    }
    // On a worker the file alone is examined, without the store. One that exists settles the
    // answer at once, even if it cannot be read; only a missing one costs a round trip to the main
    // thread.
    const QFileInfo file(PhotoStorage::photosDirectory() + QLatin1Char('/') + fileName);
    if (file.exists())
        return file.isReadable();
    // The store belongs to the main thread: a missing file is restored there.
    Q_UNUSED(watchesTheExit);
    return askMainThread(app, fileName);
}

// Percent-encoding leaves only ASCII letters, digits and - . _ ~ as they are: "a b.jpg" ends as
// a%20b.jpg. An apostrophe becomes %27, which is what lets photoTag() put the address between
// single quotes without escaping it.
QString photoURL(const QString& fileName) {
    return QStringLiteral("quillmere-export://photo/") +
           QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

QString photoTag(const QString& fileName) {
    return QStringLiteral("<img class='photo' src='") + photoURL(fileName) + QStringLiteral("' />");
}

QString exportTimeText(const QDateTime& moment, const QLocale& locale) {
    return LocaleDates::longDate(moment, locale) + QLatin1Char(' ') +
           LocaleDates::shortTime(moment, locale);
}

// Reads the live notebooks into snapshots first, so it belongs on the thread that owns them.
// Entries are not grouped on this path.
QString buildExportHTML(const QList<Notebook*>& notebooks, AppTheme theme,
                        const QDateTime& exportTime, const QLocale& locale) {
    return buildExportHTML(JournalSnapshot::of(notebooks), theme, exportTime, locale);
}

QList<qsizetype> entryStarts(const QString& html) {
    static const QString entry = QStringLiteral("<div class='entry'>");
    QList<qsizetype> starts;
    // Each search resumes behind the last match. The closing quote in the pattern keeps entry-date
    // and entry-text from matching.
    for (qsizetype at = html.indexOf(entry); at >= 0; at = html.indexOf(entry, at + entry.size()))
        starts.append(at);
    return starts;
}

QString buildExportHTML(const QList<NotebookSnapshot>& journal, AppTheme theme,
                        const QDateTime& exportTime, const QLocale& locale,
                        const PhotoCheck& photoIsReadable, qsizetype entriesPerGroup) {
    const QString a = accent(theme);
    QString html = documentHead(a) + titleBlock(a, exportTime, locale);
    for (const NotebookSnapshot& notebook : journal) {
        for (qsizetype i = 0; i < notebook.entries.size(); ++i) {
            // Written with the first entry rather than before the loop, so a notebook without
            // entries leaves no heading.
            if (i == 0)
                html += QStringLiteral("<h1 class='nb-title'>") + escape(notebook.name) +
                        QStringLiteral("</h1>\n");
            const bool grouped = entriesPerGroup > 0;
            // Testing grouped first also keeps the remainder from dividing by zero. With 120
            // entries in groups of 50, blocks open at i = 0, 50 and 100; the count starts afresh
            // in each notebook.
            if (grouped && i % entriesPerGroup == 0)
                html += QStringLiteral("<div>\n");
            appendEntry(html, notebook.entries.at(i), locale, photoIsReadable);
            // The second condition closes a short last group: of 120 entries, blocks close after i
            // = 49, 99 and 119. With exactly 100, both conditions hold at 99 and still only one
            // tag is written.
            if (grouped && ((i + 1) % entriesPerGroup == 0 || i + 1 == notebook.entries.size()))
                html += QStringLiteral("</div>\n");
        }
    }
    html += QStringLiteral("\n<div class=\"footer\">Generated by Journal App</div>\n"
                           "</body>\n</html>");
    return html;
}

} // namespace ExportHTML
