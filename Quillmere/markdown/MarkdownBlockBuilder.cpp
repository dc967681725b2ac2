#include "markdown/MarkdownBlockBuilder.h"

#include <algorithm>

#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"

namespace {

constexpr qreal kParagraphLineSpacing = 4;
// A text longer than this is laid out this much at a time and kept as runs
// of whole lines, so that a text growing at its end (a streaming reply) lays
// out only its end again.
constexpr qsizetype kWindowLength = 2000;
constexpr QChar kLineSeparator = QChar::LineSeparator;

QFont codeFont() {
    return Fonts::system(13, QFont::Normal, FontDesign::monospaced);
}

// A symbol that also has a text form ("⚠") asks for its emoji form with
// U+FE0F after it ("⚠️"). The Chinese font draws the text form, so those
// symbols are set in the colour emoji font.
QList<QTextLayout::FormatRange> emojiPresentationFormats(const QString& text, const QFont& font) {
    QList<QTextLayout::FormatRange> formats;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) != QChar(0xFE0F))
            continue;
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
    const qsizetype forcedLines = text.count(QChar::LineSeparator) + 1;
    if (lines > forcedLines)
        natural = width;
    return y;
}

} // namespace

// One text being laid out into pieces.
struct MarkdownBlockBuilder::Text {
    const QString& copy; // as copied
    QString lines;       // line breaks as line separators
    const MarkdownInline::InlineText* inlineText;
    QList<QTextLayout::FormatRange> formats; // inline styles, at positions of `lines`
    const QFont& font;
    QColor color;
    QPointF origin;
    qreal width;
    qreal lineSpacing;
    QChar separator; // before the first piece
    int pieces = 0;
    qreal height = 0; // of the pieces so far
};

struct MarkdownBlockBuilder::Laid {
    std::shared_ptr<const QTextLayout> layout;
    std::shared_ptr<const WrappableText> shown;
    qreal height = 0;
    qreal natural = 0;
};

namespace {

// The text's formats over the lines shown as `shown`, from `from` on.
QList<QTextLayout::FormatRange> formatsShown(const QList<QTextLayout::FormatRange>& formats,
                                             const WrappableText& shown, qsizetype from,
                                             const QFont& font) {
    QList<QTextLayout::FormatRange> result;
    const qsizetype to = from + shown.text().size();
    for (const QTextLayout::FormatRange& format : formats) {
        const qsizetype start = std::max<qsizetype>(from, format.start);
        const qsizetype end = std::min<qsizetype>(to, format.start + format.length);
        if (end <= start)
            continue;
        const int shownStart = shown.shownPosition(int(start - from));
        result.append(
            {shownStart, shown.shownPosition(int(end - from)) - shownStart, format.format});
    }
    result += emojiPresentationFormats(shown.shown(), font);
    return result;
}

} // namespace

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

std::shared_ptr<const MarkdownLayout::Block>
MarkdownBlockBuilder::build(const MarkdownDocument::Part& part, qreal width,
                            const MarkdownLayout::Block* previous) {
    auto block = std::make_shared<MarkdownLayout::Block>();
    block->part = part;
    m_block = block.get();
    m_documentLength = 0;
    // Only a block of one text can lend its lines: the text starts at the same place.
    const MarkdownBlock::Kind kind = part.block.kind;
    const bool oneText =
        kind != MarkdownBlock::Kind::table && kind != MarkdownBlock::Kind::horizontalRule;
    m_reusable = previous && oneText && previous->part.block.kind == kind &&
                         previous->part.block.level == part.block.level
                     ? &previous->pieces
                     : nullptr;
    block->height = this->block(block->part, 0, width);
    m_block = nullptr;
    m_reusable = nullptr;
    return block;
}

qreal MarkdownBlockBuilder::addText(const QString& text,
                                    const MarkdownInline::InlineText* inlineText, const QFont& font,
                                    const QColor& color, const QPointF& origin, qreal width,
                                    qreal lineSpacing, QChar separator) {
    // A line break inside a block is a forced line break for the layout.
    QString lines = text;
    lines.replace(QLatin1Char('\n'), kLineSeparator);
    Text laying{text,
                std::move(lines),
                inlineText,
                inlineText ? formatsFor(*inlineText, m_accent) : QList<QTextLayout::FormatRange>(),
                font,
                color,
                origin,
                width,
                lineSpacing,
                separator};
    const qsizetype length = laying.lines.size();
    if (length <= kWindowLength) {
        addPiece(laying, layOut(laying, WrappableText::of(laying.lines), 0), 0, separator);
        return laying.height;
    }
    qsizetype from = reuseLines(laying);
    QChar next = laying.pieces == 0 ? separator : QChar();
    if (laying.pieces > 0 && from < length && laying.lines.at(from) == kLineSeparator &&
        m_reusable->at(size_t(laying.pieces)).separatorBefore == QLatin1Char('\n')) {
        ++from; // the line break between two pieces is their separator
        next = QLatin1Char('\n');
    }
    qsizetype windowLength = kWindowLength;
    while (from < length) {
        qsizetype end = std::min(length, from + windowLength);
        if (end < length && laying.lines.at(end).isLowSurrogate())
            --end;
        const Laid window =
            layOut(laying, WrappableText::of(laying.lines.mid(from, end - from)), from);
        const int count = window.layout->lineCount();
        if (count < 2) {
            if (end == length) {
                addPiece(laying, window, from, next);
                break;
            }
            windowLength *= 2; // one line holds the whole window
            continue;
        }
        // Every line but the last is final: the last may go on past the window.
        const int lastLine = window.layout->lineAt(count - 1).textStart();
        const qsizetype cut = window.shown->textPosition(lastLine);
        const bool forced = laying.lines.at(from + cut - 1) == kLineSeparator;
        addPiece(laying, layOut(laying, window.shown->left(forced ? lastLine - 1 : lastLine), from),
                 from, next);
        next = forced ? QLatin1Char('\n') : QChar();
        from += cut;
        if (end == length) {
            // The last line alone: a text growing at its end lays out only it again.
            addPiece(laying, layOut(laying, WrappableText::of(laying.lines.mid(from)), from), from,
                     next);
            break;
        }
    }
    return laying.height;
}

MarkdownBlockBuilder::Laid MarkdownBlockBuilder::layOut(const Text& text, WrappableText shown,
                                                        qsizetype from) {
    Laid laid;
    auto layout = std::make_shared<QTextLayout>(shown.shown(), text.font);
    layout->setFormats(formatsShown(text.formats, shown, from, text.font));
    laid.height = ::layOut(*layout, text.width, text.lineSpacing, laid.natural);
    m_laidOutCharacters += shown.shown().size();
    laid.layout = std::move(layout);
    laid.shown = std::make_shared<const WrappableText>(std::move(shown));
    return laid;
}

void MarkdownBlockBuilder::addPiece(Text& text, const Laid& laid, qsizetype from, QChar separator) {
    MarkdownLayout::Piece piece;
    piece.layout = laid.layout;
    piece.shown = laid.shown;
    piece.copyText = text.copy.mid(from, laid.shown->text().size());
    piece.inlineText = text.inlineText;
    piece.inlineStart = int(from);
    const qreal top = text.pieces == 0 ? 0 : text.height + text.lineSpacing;
    piece.origin = text.origin + QPointF(0, top);
    piece.rect = QRectF(piece.origin, QSizeF(text.width, laid.height));
    piece.natural = laid.natural;
    // Counted within the block; the placed layout counts them again.
    piece.documentStart =
        m_documentLength + (m_block->pieces.empty() || separator.isNull() ? 0 : 1);
    piece.separatorBefore = separator;
    piece.color = text.color;
    piece.lineSpacing = text.lineSpacing;
    m_documentLength = piece.documentStart + int(piece.copyText.size());
    m_block->naturalWidth = std::max(m_block->naturalWidth, piece.origin.x() + laid.natural);
    m_block->pieces.push_back(std::move(piece));
    ++text.pieces;
    text.height = top + laid.height;
}

qsizetype MarkdownBlockBuilder::reuseLines(Text& text) {
    if (!m_reusable)
        return 0;
    qsizetype from = 0;
    for (size_t i = 0; i + 1 < m_reusable->size(); ++i) {
        const MarkdownLayout::Piece& old = (*m_reusable)[i];
        qsizetype start = from;
        QChar separator = text.separator;
        if (i > 0) {
            separator = old.separatorBefore;
            if (!separator.isNull()) {
                if (start >= text.lines.size() || text.lines.at(start) != kLineSeparator)
                    break;
                ++start;
            }
        }
        const qsizetype length = old.copyText.size();
        if (QStringView(text.copy).mid(start, length) != old.copyText ||
            old.origin != text.origin + QPointF(0, i == 0 ? 0 : text.height + text.lineSpacing) ||
            old.layout->formats() != formatsShown(text.formats, *old.shown, start, text.font))
            break;
        addPiece(text, {old.layout, old.shown, old.rect.height(), old.natural}, start, separator);
        from = start + length;
    }
    return from;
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
    const qreal centreY = y + textMetrics.ascent() - textMetrics.xHeight() / 2;
    m_block->bullets.push_back({QPointF(4 + bulletWidth / 2, centreY), 14 * 0.18, m_accent});
    return std::max(text, m_fonts.bulletMetrics.height());
}

qreal MarkdownBlockBuilder::table(const MarkdownDocument::Part& part, qreal y, qreal width) {
    const MarkdownBlock& block = part.block;
    qsizetype columns = block.header.size();
    for (const QStringList& row : block.rows)
        columns = std::max(columns, row.size());
    columns = std::max<qsizetype>(columns, 1);
    const qreal columnWidth = width / qreal(columns);
    const QFont& headerFont = m_fonts.tableHeader;
    const QFont& rowFont = m_fonts.tableRow;

    MarkdownLayout::Table frame;
    qreal rowY = y;
    qsizetype textIndex = 0;
    const auto addRow = [&](const QStringList& cells, const QFont& font, qreal padding) {
        qreal tallest = 0;
        for (qsizetype column = 0; column < cells.size(); ++column) {
            const QPointF origin(column * columnWidth + 8, rowY + padding);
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
