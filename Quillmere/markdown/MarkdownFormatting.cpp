/*
 * Turns a formatting command and a selection into a TextEdit, without changing the text itself.
 * edit() clamps the selection, then hands line commands to toggleLinePrefix() and the rest to
 * wrap() or link(). Each of these computes one replacement and the selection that fits the text
 * after it, so the two must be applied together.
 */
#include "markdown/MarkdownFormatting.h"

#include <algorithm>

QString TextEdit::appliedTo(const QString& text) const {
    QString result = text;
    // The position counts UTF-16 units of the text the edit was computed from; on another text it
    // would cut in the wrong place. A removedLength of 0 makes this a plain insertion.
    result.replace(position, removedLength, insertedText);
    return result;
}

namespace MarkdownFormatting {

namespace {

struct Wrapping {
    QString marker;
    QString placeholder;
};

Wrapping wrappingFor(MarkdownEditAction::Kind kind) {
    switch (kind) {
    case MarkdownEditAction::Kind::bold:
        return {QStringLiteral("**"), QStringLiteral("粗体文本")};
    case MarkdownEditAction::Kind::italic:
        return {QStringLiteral("*"), QStringLiteral("斜体文本")};
    case MarkdownEditAction::Kind::strikethrough:
        return {QStringLiteral("~~"), QStringLiteral("删除线文本")};
    default:
        // Inline code ends up here; edit() passes in no kinds but the four inline ones.
        return {QStringLiteral("`"), QStringLiteral("代码")};
    }
}

TextEdit wrap(const QString& text, TextSelection selection, const Wrapping& wrapping) {
    const int m = int(wrapping.marker.size());
    // With a bare cursor at 5, bold inserts the placeholder between markers and selects its 4
    // units from 7, so that typing replaces it.
    if (selection.length < 1) {
        return {selection.location,
                0,
                wrapping.marker + wrapping.placeholder + wrapping.marker,
                {selection.location + m, int(wrapping.placeholder.size())}};
    }
    const QString selected = text.mid(selection.location, selection.length);
    // The selection moves past the opening marker and keeps its length: 4 units at 3 made bold are
    // selected again at 5.
    return {selection.location,
            selection.length,
            wrapping.marker + selected + wrapping.marker,
            {selection.location + m, selection.length}};
}

TextEdit link(const QString& text, TextSelection selection) {
    if (selection.length < 1)
        return {
            // The 7 skips "[", the four characters of the label and "](", which leaves the 3 units
            // of "url" selected.
            selection.location, 0, QStringLiteral("[链接文本](url)"), {selection.location + 7, 3}};
    const QString selected = text.mid(selection.location, selection.length);
    // For "foo" selected at 10 the text becomes "[foo](url)" and the selection starts at 10 + 1 +
    // 3 + 2 = 16, on "url".
    return {selection.location,
            selection.length,
            QLatin1Char('[') + selected + QStringLiteral("](url)"),
            {selection.location + 1 + selection.length + 2, 3}};
}

// White space other than a line break: the existing prefix's blank. A line
// break never counts, so a bare "#" or "1." at the end of a line is not taken
// for a prefix and the line is never merged with the next one.
bool isPrefixSpace(QChar c) {
    return c != u'\n' && c.isSpace();
}

// "^#{1,6}\s"
int headingPrefixLength(QStringView line) {
    int hashes = 0;
    while (hashes < line.size() && line[hashes] == u'#')
        ++hashes;
    // "## a" gives 3, the blank included; seven hashes or a missing blank give 0, meaning no
    // prefix.
    if (hashes < 1 || hashes > 6 || hashes >= line.size() || !isPrefixSpace(line[hashes]))
        return 0;
    return hashes + 1;
}

// "^[-*]\s|^\d+\.\s|^>\s"
int listOrQuotePrefixLength(QStringView line) {
    if (line.size() >= 2 && (line[0] == u'-' || line[0] == u'*' || line[0] == u'>') &&
        isPrefixSpace(line[1]))
        return 2;
    int digits = 0;
    while (digits < line.size() && line[digits].isDigit())
        ++digits;
    // For "12. x" digits is 2 and the result 4: the number, the dot and the blank.
    if (digits > 0 && digits + 1 < line.size() && line[digits] == u'.' &&
        isPrefixSpace(line[digits + 1]))
        return digits + 2;
    return 0;
}

} // namespace

QString linePrefix(const MarkdownEditAction& action) {
    switch (action.kind) {
    case MarkdownEditAction::Kind::heading:
        return QString(std::max(0, action.level), QLatin1Char('#')) + QLatin1Char(' ');
    case MarkdownEditAction::Kind::bulletList:
        return QStringLiteral("- ");
    case MarkdownEditAction::Kind::numberedList:
        return QStringLiteral("1. ");
    case MarkdownEditAction::Kind::quote:
        return QStringLiteral("> ");
    default:
        // Inline kinds have no line prefix and get a null string.
        return {};
    }
}

TextEdit toggleLinePrefix(const QString& text, int cursor, const QString& prefix) {
    int lineStart = cursor;
    while (lineStart > 0 && text[lineStart - 1] != u'\n')
        --lineStart;
    const int x = int(prefix.size());
    // The blank that ends the prefix keeps "## " from matching "### a"; such a line goes on to the
    // replacement below.
    if (QStringView(text).mid(lineStart, x) == prefix) {
        // A cursor inside the removed prefix would land on the line before. With lineStart 10,
        // cursor 11 and a prefix of 2, the difference is 9 and the cursor stays at 10.
        const int after = std::max(lineStart, cursor - x);
        return {lineStart, x, QString(), {after, 0}};
    }
    const qsizetype newline = text.indexOf(u'\n', lineStart);
    const int contentEnd = newline < 0 ? int(text.size()) : int(newline);
    const QStringView content = QStringView(text).mid(lineStart, contentEnd - lineStart);
    // One existing prefix at most is replaced. "1. item" toggled to "- " removes 3 units and
    // inserts 2; with no prefix, existing is 0 and the edit only inserts.
    int existing = headingPrefixLength(content);
    if (existing == 0)
        existing = listOrQuotePrefixLength(content);
    // The line break (if any) is left where it is.
    return {lineStart, existing, prefix, {lineStart + x, 0}};
}

TextEdit edit(const QString& text, TextSelection selection, const MarkdownEditAction& action) {
    // A selection from outside is clamped to the text.
    const int size = int(text.size());
    // The location has to be clamped first, as the limit for the length depends on it: in a text
    // of 10, {8, 5} becomes {8, 2}.
    selection.location = std::clamp(selection.location, 0, size);
    selection.length = std::clamp(selection.length, 0, size - selection.location);

    switch (action.kind) {
    case MarkdownEditAction::Kind::heading:
    case MarkdownEditAction::Kind::bulletList:
    case MarkdownEditAction::Kind::numberedList:
    case MarkdownEditAction::Kind::quote:
        return toggleLinePrefix(text, selection.location, linePrefix(action));
    case MarkdownEditAction::Kind::link:
        return link(text, selection);
    case MarkdownEditAction::Kind::bold:
    case MarkdownEditAction::Kind::italic:
    case MarkdownEditAction::Kind::strikethrough:
    case MarkdownEditAction::Kind::inlineCode:
        return wrap(text, selection, wrappingFor(action.kind));
    }
    // Reached only by a kind value outside the enum; the edit then changes nothing and keeps the
    // selection.
    return {selection.location, 0, QString(), selection};
}

} // namespace MarkdownFormatting
