#pragma once

#include <memory>

#include <QColor>
#include <QFont>
#include <QFontMetricsF>

#include "markdown/MarkdownLayout.h"

// Lays out one Markdown block at a time at a given width, in the block's own
// coordinates: its text pieces in their fonts, and the boxes, table, rule
// and bullet drawn around them.
class MarkdownBlockBuilder {
public:
    struct Style {
        // Paragraphs, list items and quotes; headings, code and tables have
        // sizes of their own.
        QFont baseFont;
        QColor foreground;
        QColor accent;
        // Code takes the text colour around it.
        QColor code;
    };

    explicit MarkdownBlockBuilder(const Style& style);

    std::shared_ptr<const MarkdownLayout::Block> build(const MarkdownDocument::Part& part,
                                                       qreal width);

private:
    // The fonts of the blocks, made once per builder.
    struct BlockFonts {
        explicit BlockFonts(const QFont& base);
        QFont base;
        QFont quote;
        QFont heading1;
        QFont heading2;
        QFont heading3;
        QFont code;
        QFont tableHeader;
        QFont tableRow;
        QFontMetricsF baseMetrics;
        QFontMetricsF bulletMetrics;
        qreal bulletWidth = 0;
    };

    // Adds one piece of text at `origin`; returns its height.
    qreal addText(const QString& text, const MarkdownInline::InlineText* inlineText,
                  const QFont& font, const QColor& color, const QPointF& origin, qreal width,
                  qreal lineSpacing, QChar separator);
    qreal addInline(const MarkdownInline::InlineText& text, const QFont& font, const QColor& color,
                    const QPointF& origin, qreal width, qreal lineSpacing = 0,
                    QChar separator = QLatin1Char('\n'));
    qreal block(const MarkdownDocument::Part& part, qreal y, qreal width);
    qreal heading(const MarkdownDocument::Part& part, qreal y, qreal width);
    qreal quote(const MarkdownDocument::Part& part, qreal y, qreal width);
    qreal code(const MarkdownBlock& block, qreal y, qreal width);
    qreal listItem(const MarkdownDocument::Part& part, qreal y, qreal width);
    qreal table(const MarkdownDocument::Part& part, qreal y, qreal width);

    MarkdownLayout::Block* m_block = nullptr;
    int m_documentLength = 0;
    BlockFonts m_fonts;
    QColor m_foreground;
    QColor m_accent;
    QColor m_codeColor;
};
