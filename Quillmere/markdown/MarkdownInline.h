#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

// Inline Markdown inside one block: strong emphasis, emphasis,
// strikethrough, code spans, links and autolinks, backslash escapes and
// character references. White space and line breaks stay as written. What
// comes out is plain text plus styled runs over it: nothing in the text is
// ever read as HTML or markup by whoever draws it.
namespace MarkdownInline {

enum Style : quint8 {
    plain = 0,
    strong = 1,
    emphasis = 2,
    strikethrough = 4,
    code = 8,
};

struct Run {
    int start = 0;
    int length = 0;
    quint8 style = plain;
    int link = -1; // index into InlineText::links, -1 for none

    bool operator==(const Run& other) const = default;
};

struct InlineText {
    QString text;
    QList<Run> runs;   // cover `text` in order, without gaps
    QStringList links; // destinations as written (resolved only when opened)

    bool operator==(const InlineText& other) const = default;
};

// Never fails. A source longer than maximumSourceLength is not parsed and
// shows as plain text, which bounds the work on hostile input.
InlineText parse(QStringView source);
// The same; a string without markup is shared rather than copied.
InlineText parse(const QString& source);
constexpr qsizetype maximumSourceLength = 20000;

// Only these links are ever opened: http, https and mailto.
bool isOpenableLink(const QString& destination);

} // namespace MarkdownInline
