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

        bool operator==(const Part& other) const = default;
    };

    QList<Part> parts;
    // How much of the text the first `settledParts` parts were read from:
    // text appended after it cannot change them.
    qsizetype settledLength = 0;
    qsizetype settledParts = 0;

    static MarkdownDocument parse(QStringView text);
    // The document of `text`, which begins with the text `previous` was
    // read from: only what follows its settled part is read again.
    static MarkdownDocument parseAppended(const MarkdownDocument& previous, QStringView text);
};
