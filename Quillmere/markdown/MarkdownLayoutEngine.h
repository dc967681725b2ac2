#pragma once

#include <array>
#include <memory>
#include <vector>

#include <QString>

#include "markdown/MarkdownBlockBuilder.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownLayout.h"

// Lays out a Markdown text in the journal's dialect for drawing: one block
// per line (or per table, or per fenced block), stacked 10 apart. It keeps
// the blocks laid out at the last two widths while the text changes, so a
// text that grows by appending lays out only its last block again.
class MarkdownLayoutEngine {
public:
    using Style = MarkdownBlockBuilder::Style;

    MarkdownLayoutEngine();
    ~MarkdownLayoutEngine();
    MarkdownLayoutEngine(const MarkdownLayoutEngine&) = delete;
    MarkdownLayoutEngine& operator=(const MarkdownLayoutEngine&) = delete;

    // Reads a new text; false when it is the text already held, which is
    // not read again.
    bool setText(const QString& text);
    const QString& text() const { return m_text; }
    const MarkdownDocument& document() const { return m_document; }

    const Style& style() const { return m_style; }
    // Every block is laid out again with the new fonts and colours.
    void setStyle(const Style& style);

    // All blocks placed at `width` (at least 1).
    const MarkdownLayout& layoutAt(int width) const;
    // The width the text takes when given `width`: narrower only when no
    // line has to wrap.
    int naturalWidth(int width) const;
    int heightForWidth(int width) const;
    // The height that shows the first `maxLines` lines whole.
    int heightOfLines(int width, int maxLines) const;
    // Characters of blocks laid out so far.
    qint64 laidOutCharacters() const { return m_laidOutCharacters; }

private:
    struct ForWidth {
        int width = -1;
        std::vector<std::shared_ptr<const MarkdownLayout::Block>> blocks;
        std::unique_ptr<MarkdownLayout> layout; // all blocks placed; none after a text change
        quint64 lastUse = 0;
    };

    QString m_text;
    MarkdownDocument m_document;
    Style m_style;
    mutable std::array<ForWidth, 2> m_widths;
    mutable quint64 m_uses = 0;
    mutable qint64 m_laidOutCharacters = 0;
};
