/*
 * Turns one parsed block into positioned text layouts and simple shapes, in coordinates that start
 * at the block's top left corner. The build call points a shared member at the block being filled,
 * and a switch on the block kind picks the routine that adds text and decorations to it and
 * returns the height used. All text goes through one function, which wraps it, adds it to the
 * block's running character count and widens the block's natural width. Boxes and table frames
 * follow their text because they need its measured height.
 */
#include "markdown/MarkdownBlockBuilder.h"

#include <algorithm>

#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"

namespace {

constexpr qreal kParagraphLineSpacing = 4;

QFont codeFont() {
    return Fonts::system(13, QFont::Normal, FontDesign::monospaced);
}

// A symbol that also has a text form ("⚠") asks for its emoji form with
// U+FE0F after it ("⚠️"). The Chinese font draws the text form, so those
// symbols are set in the colour emoji font.
QList<QTextLayout::FormatRange> emojiPresentationFormats(const QString& text, const QFont& font) {
    QList<QTextLayout::FormatRange> formats;
    // Starts at 1 because the selector acts on the character before it; one at the very start has
    // nothing to restyle.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) != QChar(0xFE0F))
            continue;
        // A symbol outside the basic plane takes two code units, and the range has to cover both:
        // a pair at 4 and 5 with the selector at 6 gives start 4 and length 3.
        qsizetype start = i - 1;
        if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
            --start;
        QTextCharFormat format;
        format.setFontFamilies(QStringList{QStringLiteral("Noto Color Emoji")} + font.families());
        formats.append({int(start), int(i + 1 - start), format});
    }
    return formats;
}

QList<QTextLayout::FormatRange> formatsFor(const MarkdownInline::InlineText& text,
                                           const QColor& linkColor) {
    QList<QTextLayout::FormatRange> formats;
    for (const MarkdownInline::Run& run : text.runs) {
        if (run.style == MarkdownInline::plain && run.link < 0)
            continue;
        QTextCharFormat format;
        if (run.style & MarkdownInline::strong)
            format.setFontWeight(QFont::Bold);
        if (run.style & MarkdownInline::emphasis)
            format.setFontItalic(true);
        if (run.style & MarkdownInline::strikethrough)
            format.setFontStrikeOut(true);
        // Takes only the families, so code inside a sentence keeps the size and weight of the text
        // around it.
        if (run.style & MarkdownInline::code)
            format.setFontFamilies(codeFont().families());
        if (run.link >= 0)
            format.setForeground(linkColor);
        formats.append({run.start, run.length, format});
    }
    return formats;
}

// Lays the text out in lines of `width`; returns the height it takes and
// sets `natural` to the widest line, or to `width` when a line had to wrap.
qreal layOut(QTextLayout& layout, qreal width, qreal lineSpacing, qreal& natural) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    natural = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Callers subtract insets from the width, so a narrow block can ask for zero or less;
        // lines still get at least 1.
        line.setLineWidth(std::max<qreal>(1, width));
        if (lines > 0)
            y += lineSpacing;
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
        natural = std::max(natural, line.naturalTextWidth());
    }
    layout.endLayout();
    const QString& text = layout.text();
    // Each separator forces one more line, so a text with one separator needs two; a third line
    // proves that something wrapped. The widest wrapped line can be shorter than the width
    // available, so the full width is reported instead.
    const qsizetype forcedLines = text.count(QChar::LineSeparator) + 1;
    if (lines > forcedLines)
        natural = width;
    return y;
}

} // namespace

// Both table fonts start from the caption style and only the header turns bold. The bullet is
// measured at 14, the size listItem scales its dot from, so item text is indented by the width of
// a glyph that is never drawn.
MarkdownBlockBuilder::BlockFonts::BlockFonts(const QFont& base)
    : base(base), quote(base), heading1(Fonts::system(24, QFont::Bold)),
      heading2(Fonts::system(20, QFont::DemiBold)), heading3(Fonts::system(17, QFont::DemiBold)),
      code(codeFont()), tableHeader(Fonts::font(TextStyle::caption)),
      tableRow(Fonts::font(TextStyle::caption)), baseMetrics(base),
      bulletMetrics(Fonts::system(14)) {
    quote.setItalic(true);
    tableHeader.setWeight(QFont::Bold);
    bulletWidth = bulletMetrics.horizontalAdvance(QStringLiteral("•"));
}

MarkdownBlockBuilder::MarkdownBlockBuilder(const Style& style)
    : m_fonts(style.baseFont), m_foreground(style.foreground), m_accent(style.accent),
      m_codeColor(style.code) {}

// Not reentrant: m_block and m_documentLength hold the state of the one block under way, and the
// helpers write through m_block without checking it, so they may run only inside this call.
std::shared_ptr<const MarkdownLayout::Block>
MarkdownBlockBuilder::build(const MarkdownDocument::Part& part, qreal width) {
    auto block = std::make_shared<MarkdownLayout::Block>();
    // The copy comes before the layout because pieces store pointers to the inline texts; these
    // must belong to the part kept in the block, not to the caller's.
    block->part = part;
    m_block = block.get();
    m_documentLength = 0;
    block->height = this->block(block->part, 0, width);
    m_block = nullptr;
    return block;
}

qreal MarkdownBlockBuilder::addText(const QString& text,
                                    const MarkdownInline::InlineText* inlineText, const QFont& font,
                                    const QColor& color, const QPointF& origin, qreal width,
                                    qreal lineSpacing, QChar separator) {
    MarkdownLayout::Piece piece;
    // A line break inside a block is a forced line break for the layout.
    QString shown = text;
    // Swaps one character for one, so run offsets and the character count taken from the original
    // text still fit.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_shared<QTextLayout>(shown, font);
    QList<QTextLayout::FormatRange> formats =
        inlineText ? formatsFor(*inlineText, m_accent) : QList<QTextLayout::FormatRange>();
    formats += emojiPresentationFormats(shown, font);
    layout->setFormats(formats);
    qreal natural = 0;
    const qreal height = layOut(*layout, width, lineSpacing, natural);
    piece.layout = std::move(layout);
    piece.copyText = text;
    piece.inlineText = inlineText;
    piece.origin = origin;
    piece.rect = QRectF(origin, QSizeF(width, height));
    // Counted within the block; the placed layout counts them again.
    piece.documentStart = m_documentLength + (m_block->pieces.empty() ? 0 : 1);
    piece.separatorBefore = separator;
    piece.color = color;
    piece.lineSpacing = lineSpacing;
    // The 1 added before every piece but the first counts its separator: pieces of 5 and 3
    // characters start at 0 and 6 and leave the count at 9. Testing for earlier pieces rather than
    // a zero count keeps this right after an empty first piece.
    m_documentLength = piece.documentStart + int(text.size());
    // Includes the left inset, so a quote whose text is 100 wide at x 13 asks for 113.
    m_block->naturalWidth = std::max(m_block->naturalWidth, origin.x() + natural);
    m_block->pieces.push_back(std::move(piece));
    return height;
}

qreal MarkdownBlockBuilder::addInline(const MarkdownInline::InlineText& text, const QFont& font,
                                      const QColor& color, const QPointF& origin, qreal width,
                                      qreal lineSpacing, QChar separator) {
    return addText(text.text, &text, font, color, origin, width, lineSpacing, separator);
}

qreal MarkdownBlockBuilder::block(const MarkdownDocument::Part& part, qreal y, qreal width) {
    const MarkdownBlock& block = part.block;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading:
        return heading(part, y, width);
    case MarkdownBlock::Kind::quote:
        return quote(part, y, width);
    case MarkdownBlock::Kind::codeBlock:
        return code(block, y, width);
    case MarkdownBlock::Kind::listItem:
        return listItem(part, y, width);
    case MarkdownBlock::Kind::paragraph:
        return addInline(part.texts.first(), m_fonts.base, m_foreground, QPointF(0, y), width,
                         kParagraphLineSpacing);
    case MarkdownBlock::Kind::table:
        return table(part, y, width);
    case MarkdownBlock::Kind::horizontalRule:
        m_block->rules.push_back(
            {QLineF(0, y + 4.5, width, y + 4.5), withOpacity(m_foreground, 0.2)});
        m_block->naturalWidth = width;
        return 9;
    }
    return 0;
}

qreal MarkdownBlockBuilder::heading(const MarkdownDocument::Part& part, qreal y, qreal width) {
    const int level = part.block.level;
    const QFont& font = level == 1   ? m_fonts.heading1
                        : level == 2 ? m_fonts.heading2
                                     : m_fonts.heading3;
    const qreal above = level == 1 ? 8 : 4;
    const qreal text =
        addInline(part.texts.first(), font, m_foreground, QPointF(0, y + above), width);
    return above + text + 3;
}

qreal MarkdownBlockBuilder::quote(const MarkdownDocument::Part& part, qreal y, qreal width) {
    const qreal textX = 3 + 10;
    const qreal text = addInline(part.texts.first(), m_fonts.quote, withOpacity(m_foreground, 0.75),
                                 QPointF(textX, y + 4), width - textX);
    m_block->boxes.push_back({QRectF(0, y + 4, 3, text), 2, withOpacity(m_accent, 0.6), {}});
    return text + 8;
}

qreal MarkdownBlockBuilder::code(const MarkdownBlock& block, qreal y, qreal width) {
    // Without an inline text no runs are formatted, so Markdown marks in code show as written. The
    // 24 taken from the width is 12 of padding on both sides.
    const qreal text = addText(block.text, nullptr, m_fonts.code, m_codeColor, QPointF(12, y + 12),
                               width - 24, 0, QLatin1Char('\n'));
    const qreal height = text + 24;
    m_block->boxes.push_back({QRectF(0.5, y + 0.5, width - 1, height - 1), 8,
                              withOpacity(SystemColors::gray(), 0.1),
                              withOpacity(SystemColors::gray(), 0.2)});
    m_block->naturalWidth = width; // the box spans the width
    return height;
}

qreal MarkdownBlockBuilder::listItem(const MarkdownDocument::Part& part, qreal y, qreal width) {
    // The bullet "•" at 14 points, drawn as a dot that sits in the middle
    // of the first line's lower-case letters whatever the fonts' metrics.
    const qreal bulletWidth = m_fonts.bulletWidth;
    const qreal textX = 4 + bulletWidth + 8;
    const qreal text =
        addInline(part.texts.first(), m_fonts.base, m_foreground, QPointF(textX, y), width - textX);
    const QFontMetricsF& textMetrics = m_fonts.baseMetrics;
    // The first baseline lies at y plus the ascent: with an ascent of 12 and an x-height of 6 the
    // dot is centred 9 below y.
    const qreal centreY = y + textMetrics.ascent() - textMetrics.xHeight() / 2;
    m_block->bullets.push_back({QPointF(4 + bulletWidth / 2, centreY), 14 * 0.18, m_accent});
    return std::max(text, m_fonts.bulletMetrics.height());
}

qreal MarkdownBlockBuilder::table(const MarkdownDocument::Part& part, qreal y, qreal width) {
    const MarkdownBlock& block = part.block;
    qsizetype columns = block.header.size();
    for (const QStringList& row : block.rows)
        columns = std::max(columns, row.size());
    // The longest row sets the column count, and a minimum of one keeps the division below from
    // dividing by zero.
    columns = std::max<qsizetype>(columns, 1);
    const qreal columnWidth = width / qreal(columns);
    const QFont& headerFont = m_fonts.tableHeader;
    const QFont& rowFont = m_fonts.tableRow;

    MarkdownLayout::Table frame;
    qreal rowY = y;
    // Runs through part.texts, which lists the header cells and then each row's cells. addRow must
    // be called in that same order and take one text per cell; a skipped row would put the wrong
    // text into the cells after it.
    qsizetype textIndex = 0;
    const auto addRow = [&](const QStringList& cells, const QFont& font, qreal padding) {
        qreal tallest = 0;
        for (qsizetype column = 0; column < cells.size(); ++column) {
            const QPointF origin(column * columnWidth + 8, rowY + padding);
            // A newline before the first cell and a tab before the others make each row one line
            // of tab-separated cells.
            const qreal height =
                addInline(part.texts[textIndex++], font, m_foreground, origin, columnWidth - 16, 0,
                          column == 0 ? QLatin1Char('\n') : QLatin1Char('\t'));
            tallest = std::max(tallest, height);
        }
        if (cells.size() < columns) // empty cells keep a line's height
            tallest = std::max(tallest, QFontMetricsF(font).height());
        const qreal height = tallest + 2 * padding;
        const QRectF rowRect(0, rowY, width, height);
        rowY += height;
        return rowRect;
    };
    if (!block.header.isEmpty())
        frame.fills.append({addRow(block.header, headerFont, 6), withOpacity(m_accent, 0.1)});
    for (qsizetype i = 0; i < block.rows.size(); ++i) {
        // Called for every row, tinted or not, because the call itself lays out the cells and
        // moves rowY down.
        const QRectF rowRect = addRow(block.rows[i], rowFont, 5);
        if (i % 2 == 1)
            frame.fills.append({rowRect, withOpacity(m_foreground, 0.03)});
    }
    frame.frame = QRectF(0, y, width, rowY - y);
    frame.border = withOpacity(m_foreground, 0.1);
    m_block->tables.push_back(frame);
    m_block->naturalWidth = width; // columns share the width
    return rowY - y;
}
