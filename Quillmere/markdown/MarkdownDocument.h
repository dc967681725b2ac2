#pragma once

#include <QList>
#include <QStringView>

#include "markdown/MarkdownBlocks.h"
#include "markdown/MarkdownInline.h"

// A Markdown text read once for drawing: its blocks and, for every piece of
// text in them, the inline result. Code blocks are not read inline.
struct MarkdownDocument {
    struct Part {
        MarkdownBlock block;
        // heading, quote, listItem, paragraph: one; table: the header cells,
        // then each row's cells in order; codeBlock and horizontalRule: none.
        QList<MarkdownInline::InlineText> texts;
    };

    QList<Part> parts;

    static MarkdownDocument parse(QStringView text);
};
