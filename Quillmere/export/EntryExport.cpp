/*
 * Renders one EntrySnapshot as Markdown, as an HTML page or as a plain message, and names the file
 * it goes to. The page is assembled in html(): styles and date first, then htmlLine() for each
 * line of the text, then photos, reflection, comments and tags, each left out when there is
 * nothing to show. Escaping and photo tags come from ExportHTML, while Markdown and the message
 * carry user text unescaped. No state is kept between calls.
 */
#include "export/EntryExport.h"

#include "export/ExportHTML.h"
#include "export/JournalExport.h"

namespace EntryExport {

namespace {

// The per-entry page keeps its own orange, whatever the theme.
const QString kAccent = QStringLiteral("#D4793A");

// Serves the Markdown heading and the hand-off message; the page takes its date from JournalExport
// instead. Month and day are unpadded, hours and minutes padded: 5 March 2024, 9:07 local time
// becomes 2024年3月5日 09:07.
QString titleDate(const QDateTime& createdAt) {
    return createdAt.toLocalTime().toString(QStringLiteral("yyyy年M月d日 HH:mm"));
}

// Spaces and tabs only: a carriage return stays part of the line.
QString trimBlanks(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(line[start]))
        ++start;
    // The bound on start keeps this loop from running past the first one: a line of blanks ends
    // with end == start and comes out empty, which htmlLine() writes as a break.
    while (end > start && blank(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

// The selectors must match the class names that html() and ExportHTML::photoTag() write, or that
// part prints unstyled.
QString styleSheet() {
    const QStringList rules{
        QStringLiteral("@page { size: A4; margin: 36px; }"),
        QStringLiteral("body { font-family: -apple-system, 'PingFang SC', sans-serif; padding: "
                       "20px; color: #333; line-height: 1.8; }"),
        QStringLiteral(".entry-date { font-size: 13px; color: #888; margin-bottom: 12px; }"),
        QStringLiteral("h1, h2, h3 { margin: 10px 0 6px; }"),
        QStringLiteral("blockquote { border-left: 3px solid ") + kAccent +
            QStringLiteral("; margin: 8px 0; padding: 4px 12px; color: #666; }"),
        QStringLiteral(".photo { max-width: 100%; max-height: 400px; width: auto; height: auto; "
                       "object-fit: contain; border-radius: 8px; margin: 8px 0; display: block; "
                       "}"),
        QStringLiteral(".ai-reflect { margin: 12px 0; padding: 10px 14px; background: #f8f4ff; "
                       "border-radius: 8px; border-left: 3px solid ") +
            kAccent + QStringLiteral("; }"),
        QStringLiteral(".ai-reflect-title { font-size: 12px; font-weight: 600; color: ") + kAccent +
            QStringLiteral("; margin-bottom: 6px; }"),
        QStringLiteral(".ai-reflect-text { font-size: 13px; line-height: 1.7; color: #555; }"),
        QStringLiteral(".comments { margin: 12px 0; padding: 8px 14px; background: #f5f5f5; "
                       "border-radius: 8px; border-left: 2px solid #ccc; }"),
        QStringLiteral(
            ".comments-title { font-size: 12px; font-weight: 600; color: #888; margin-bottom: "
            "4px; }"),
        QStringLiteral(".comment-item { font-size: 13px; color: #555; padding: 4px 0; "
                       "border-bottom: 1px solid #eee; }"),
        QStringLiteral(".tags { margin: 8px 0; }"),
        QStringLiteral(".tag { display: inline-block; font-size: 12px; color: ") + kAccent +
            QStringLiteral("; background: #fdf0e8; padding: 2px 8px; border-radius: 10px; "
                           "margin-right: 4px; }"),
    };
    return rules.join(QLatin1Char('\n'));
}

} // namespace

// The comparison is exact and case-sensitive: "PDF" or an empty name gives nullopt.
std::optional<Format> formatFromName(const QString& name) {
    if (name == QLatin1String("markdown"))
        return Format::markdown;
    if (name == QLatin1String("pdf"))
        return Format::pdf;
    return std::nullopt;
}

// The extension comes without its dot. 5 March 2024, 9:07 local time with "pdf" gives
// 日志_2024-03-05_0907.pdf; the time has no colon, which Windows refuses in file names.
QString fileName(const QDateTime& createdAt, const QString& extension) {
    return QStringLiteral("日志_") +
           createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HHmm")) + QLatin1Char('.') +
           extension;
}

// Every value but markdown ends up as "pdf", so a new Format needs its own case here.
QString fileName(const QDateTime& createdAt, Format format) {
    return fileName(createdAt,
                    format == Format::markdown ? QStringLiteral("md") : QStringLiteral("pdf"));
}

QString markdown(const EntrySnapshot& entry) {
    QString md = QStringLiteral("# ") + titleDate(entry.createdAt) + QStringLiteral("\n\n");
    if (!entry.tags.isEmpty()) {
        QStringList marked;
        for (const QString& tag : entry.tags)
            marked << QLatin1Char('#') + tag;
        md += QStringLiteral("标签: ") + marked.join(QLatin1Char(' ')) + QStringLiteral("\n\n");
    }
    md += entry.text + QLatin1Char('\n');
    // The line feed before the dashes leaves a blank line after the text. Without it Markdown
    // would take the dashes for an underline and turn the text's last line into a heading.
    if (entry.hasAIReflect())
        md +=
            QStringLiteral("\n---\n\n## AI Reflect\n\n") + entry.aiReflectText + QLatin1Char('\n');
    if (!entry.comments.isEmpty()) {
        md += QStringLiteral("\n---\n\n## 补记\n\n");
        for (const QString& comment : entry.comments)
            md += QStringLiteral("- ") + comment + QLatin1Char('\n');
    }
    return md;
}

PhotoCheck storedPhotoCheck() {
    return &ExportHTML::storedPhotoIsReadable;
}

QString htmlLine(const QString& line) {
    const QString trimmed = trimBlanks(line);
    // The prefix is the length of the marker with its space, cut off before escaping: "## A<B"
    // with prefix 3 becomes <h2>A&lt;B</h2>.
    const auto element = [&](const char* tag, qsizetype prefix) {
        const QString name = QString::fromLatin1(tag);
        return QLatin1Char('<') + name + QLatin1Char('>') +
               ExportHTML::escape(trimmed.mid(prefix)) + QStringLiteral("</") + name +
               QStringLiteral(">\n");
    };
    if (trimmed.isEmpty())
        return QStringLiteral("<br/>\n");
    // Each marker includes its space, so "### x" cannot match "## " and the order of these tests
    // is free. "#tag" has no space and stays a paragraph, as does a lone "#", whose trailing space
    // was trimmed.
    if (trimmed.startsWith(QLatin1String("### ")))
        return element("h3", 4);
    if (trimmed.startsWith(QLatin1String("## ")))
        return element("h2", 3);
    if (trimmed.startsWith(QLatin1String("# ")))
        return element("h1", 2);
    if (trimmed.startsWith(QLatin1String("> ")))
        return element("blockquote", 2);
    if (trimmed.startsWith(QLatin1String("- ")) || trimmed.startsWith(QLatin1String("* ")))
        return element("li", 2);
    return element("p", 0);
}

QString html(const EntrySnapshot& entry, const PhotoCheck& photoIsReadable) {
    QString page =
        QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n") +
        styleSheet() + QStringLiteral("\n</style></head><body>");
    page += QStringLiteral("<div class='entry-date'>") +
            JournalExport::entryTimeText(entry.createdAt) + QStringLiteral("</div>\n");
    // Splitting an empty string still yields one empty line, which would put a stray break on the
    // page.
    if (!entry.text.isEmpty()) {
        const QStringList lines = entry.text.split(QLatin1Char('\n'));
        for (const QString& line : lines)
            page += htmlLine(line);
    }
    for (const QString& name : entry.photoFileNames) {
        // Calling an empty std::function throws, so it is tested first; without a check the page
        // simply has no photos.
        if (photoIsReadable && photoIsReadable(name))
            page += ExportHTML::photoTag(name) + QLatin1Char('\n');
    }
    // The reflection is only escaped here, so its Markdown marks show as typed, whereas the
    // whole-journal page renders them.
    if (entry.hasAIReflect())
        page += QStringLiteral("<div class='ai-reflect'><div class='ai-reflect-title'>✨ AI "
                               "Reflect</div><div class='ai-reflect-text'>") +
                ExportHTML::escape(entry.aiReflectText) + QStringLiteral("</div></div>\n");
    if (!entry.comments.isEmpty()) {
        page += QStringLiteral("<div class='comments'><div class='comments-title'>补记</div>\n");
        for (const QString& comment : entry.comments)
            page += QStringLiteral("<div class='comment-item'>") + ExportHTML::escape(comment) +
                    QStringLiteral("</div>\n");
        page += QStringLiteral("</div>\n");
    }
    if (!entry.tags.isEmpty()) {
        page += QStringLiteral("<div class='tags'>");
        for (const QString& tag : entry.tags)
            page += QStringLiteral("<span class='tag'>#") + ExportHTML::escape(tag) +
                    QStringLiteral("</span> ");
        page += QStringLiteral("</div>\n");
    }
    return page + QStringLiteral("</body></html>");
}

// Plain text, so nothing is escaped. The comments follow the entry one per line, and the part is
// dropped when there are none.
QString handOffText(const EntrySnapshot& entry, const QString& systemPrompt) {
    QString text = QStringLiteral("以下是我 ") + titleDate(entry.createdAt) +
                   QStringLiteral(" 的日记：\n\n") + entry.text;
    if (!entry.comments.isEmpty())
        text += QStringLiteral("\n\n补记：\n") + entry.comments.join(QLatin1Char('\n'));
    return text + QStringLiteral("\n\n---\n请用以下角色回复：\n") + systemPrompt;
}

QUrl claudeAppURL() {
    return QUrl(QStringLiteral("claude://"));
}

QUrl claudeWebURL() {
    return QUrl(QStringLiteral("https://claude.ai/new"));
}

// The caller finds out whether the app can open; keeping that question outside leaves this a pure
// choice.
QUrl handOffURL(bool appCanOpen) {
    return appCanOpen ? claudeAppURL() : claudeWebURL();
}

} // namespace EntryExport
