#include "markdown/ui/MarkdownBlockText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "platform/URLOpener.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"

namespace {

constexpr qreal kBlockSpacing = 10;
constexpr qreal kParagraphLineSpacing = 4;

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// A system grey that reads on light and dark backgrounds alike.

QFont codeFont() {
    return Fonts::system(13, QFont::Normal, FontDesign::monospaced);
}

} // namespace

// What is drawn for one block, or for all blocks at one width: the text
// pieces (each selectable) and what is drawn around them.
struct MarkdownBlockLayout {
    struct Piece {
        std::shared_ptr<const QTextLayout> layout; // shared with the block it came from
        QString copyText;                          // the text as copied (line breaks as written)
        const MarkdownInline::InlineText* inlineText = nullptr; // for links; none for code
        QPointF origin;
        QRectF rect;
        int documentStart = 0;
        QChar separatorBefore; // '\n' between blocks and rows, '\t' between cells
        QColor color;
        qreal lineSpacing = 0;
    };
    struct Box {
        QRectF rect;
        qreal radius = 0;
        QColor fill;
        QColor stroke; // invalid: none
    };
    struct Table {
        QRectF frame;
        QList<QPair<QRectF, QColor>> fills;
        QColor border;
    };
    struct Bullet {
        QPointF centre;
        qreal radius;
        QColor color;
    };

    // One block at one width, with its top at 0. It keeps the part it was
    // made from (its pieces point into it), so a later text with the same
    // block can reuse it as it is.
    struct Block {
        MarkdownDocument::Part part;
        qreal height = 0;
        qreal naturalWidth = 0;
        std::vector<Piece> pieces;
        std::vector<Box> boxes;
        std::vector<Table> tables;
        std::vector<QPair<QLineF, QColor>> rules;
        std::vector<Bullet> bullets;
    };

    int width = -1;
    qreal height = 0;
    qreal naturalWidth = 0;
    std::vector<std::shared_ptr<const Block>> blocks; // keeps the pieces' layouts and texts
    std::vector<Piece> pieces;
    std::vector<Box> boxes;
    std::vector<Table> tables;
    std::vector<QPair<QLineF, QColor>> rules;
    std::vector<Bullet> bullets;
    QList<QRectF> blockRects;
    int documentLength = 0;
};

// The blocks laid out at the last two widths, kept while the text changes
// so that only blocks that changed are laid out again.
struct MarkdownBlockText::LayoutCache {
    struct ForWidth {
        int width = -1;
        std::vector<std::shared_ptr<const MarkdownBlockLayout::Block>> blocks;
        std::unique_ptr<MarkdownBlockLayout> layout; // all blocks placed; none after a text change
        quint64 lastUse = 0;
    };
    std::array<ForWidth, 2> widths;
    quint64 uses = 0;
};

namespace {

using Layout = MarkdownBlockLayout;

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

// The fonts of the blocks, made once per layout.
struct BlockFonts {
    explicit BlockFonts(const QFont& base)
        : base(base), quote(base), heading1(Fonts::system(24, QFont::Bold)),
          heading2(Fonts::system(20, QFont::DemiBold)),
          heading3(Fonts::system(17, QFont::DemiBold)), code(codeFont()),
          tableHeader(Fonts::font(TextStyle::caption)), tableRow(Fonts::font(TextStyle::caption)),
          baseMetrics(base), bulletMetrics(Fonts::system(14)) {
        quote.setItalic(true);
        tableHeader.setWeight(QFont::Bold);
        bulletWidth = bulletMetrics.horizontalAdvance(QStringLiteral("•"));
    }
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

// Lays out one block at a time, in the block's own coordinates.
class LayoutBuilder {
public:
    LayoutBuilder(const QFont& baseFont, const QColor& foreground, const QColor& accent,
                  const QColor& codeColor)
        : m_fonts(baseFont), m_foreground(foreground), m_accent(accent), m_codeColor(codeColor) {}

    std::shared_ptr<const Layout::Block> build(const MarkdownDocument::Part& part, qreal width) {
        auto block = std::make_shared<Layout::Block>();
        block->part = part;
        m_block = block.get();
        m_documentLength = 0;
        block->height = this->block(block->part, 0, width);
        m_block = nullptr;
        return block;
    }

    // Adds one piece of text at `origin`; returns its height.
    qreal addText(const QString& text, const MarkdownInline::InlineText* inlineText,
                  const QFont& font, const QColor& color, const QPointF& origin, qreal width,
                  qreal lineSpacing, QChar separator) {
        Layout::Piece piece;
        // A line break inside a block is a forced line break for the layout.
        QString shown = text;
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
        m_documentLength = piece.documentStart + int(text.size());
        m_block->naturalWidth = std::max(m_block->naturalWidth, origin.x() + natural);
        m_block->pieces.push_back(std::move(piece));
        return height;
    }

    qreal addInline(const MarkdownInline::InlineText& text, const QFont& font, const QColor& color,
                    const QPointF& origin, qreal width, qreal lineSpacing = 0,
                    QChar separator = QLatin1Char('\n')) {
        return addText(text.text, &text, font, color, origin, width, lineSpacing, separator);
    }

    qreal block(const MarkdownDocument::Part& part, qreal y, qreal width) {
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
                {QLineF(0, y + 4.5, width, y + 4.5), withAlpha(m_foreground, 0.2)});
            m_block->naturalWidth = width;
            return 9;
        }
        return 0;
    }

private:
    qreal heading(const MarkdownDocument::Part& part, qreal y, qreal width) {
        const int level = part.block.level;
        const QFont& font = level == 1   ? m_fonts.heading1
                            : level == 2 ? m_fonts.heading2
                                         : m_fonts.heading3;
        const qreal above = level == 1 ? 8 : 4;
        const qreal text =
            addInline(part.texts.first(), font, m_foreground, QPointF(0, y + above), width);
        return above + text + 3;
    }

    qreal quote(const MarkdownDocument::Part& part, qreal y, qreal width) {
        const qreal textX = 3 + 10;
        const qreal text =
            addInline(part.texts.first(), m_fonts.quote, withAlpha(m_foreground, 0.75),
                      QPointF(textX, y + 4), width - textX);
        m_block->boxes.push_back({QRectF(0, y + 4, 3, text), 2, withAlpha(m_accent, 0.6), {}});
        return text + 8;
    }

    qreal code(const MarkdownBlock& block, qreal y, qreal width) {
        const qreal text = addText(block.text, nullptr, m_fonts.code, m_codeColor,
                                   QPointF(12, y + 12), width - 24, 0, QLatin1Char('\n'));
        const qreal height = text + 24;
        m_block->boxes.push_back({QRectF(0.5, y + 0.5, width - 1, height - 1), 8,
                                  withAlpha(SystemColors::gray(), 0.1),
                                  withAlpha(SystemColors::gray(), 0.2)});
        m_block->naturalWidth = width; // the box spans the width
        return height;
    }

    qreal listItem(const MarkdownDocument::Part& part, qreal y, qreal width) {
        // The bullet "•" at 14 points, drawn as a dot that sits in the middle
        // of the first line's lower-case letters whatever the fonts' metrics.
        const qreal bulletWidth = m_fonts.bulletWidth;
        const qreal textX = 4 + bulletWidth + 8;
        const qreal text = addInline(part.texts.first(), m_fonts.base, m_foreground,
                                     QPointF(textX, y), width - textX);
        const QFontMetricsF& textMetrics = m_fonts.baseMetrics;
        const qreal centreY = y + textMetrics.ascent() - textMetrics.xHeight() / 2;
        m_block->bullets.push_back({QPointF(4 + bulletWidth / 2, centreY), 14 * 0.18, m_accent});
        return std::max(text, m_fonts.bulletMetrics.height());
    }

    qreal table(const MarkdownDocument::Part& part, qreal y, qreal width) {
        const MarkdownBlock& block = part.block;
        qsizetype columns = block.header.size();
        for (const QStringList& row : block.rows)
            columns = std::max(columns, row.size());
        columns = std::max<qsizetype>(columns, 1);
        const qreal columnWidth = width / qreal(columns);
        const QFont& headerFont = m_fonts.tableHeader;
        const QFont& rowFont = m_fonts.tableRow;

        Layout::Table frame;
        qreal rowY = y;
        qsizetype textIndex = 0;
        const auto addRow = [&](const QStringList& cells, const QFont& font, qreal padding) {
            qreal tallest = 0;
            for (qsizetype column = 0; column < cells.size(); ++column) {
                const QPointF origin(column * columnWidth + 8, rowY + padding);
                const qreal height =
                    addInline(part.texts[textIndex++], font, m_foreground, origin, columnWidth - 16,
                              0, column == 0 ? QLatin1Char('\n') : QLatin1Char('\t'));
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
            frame.fills.append({addRow(block.header, headerFont, 6), withAlpha(m_accent, 0.1)});
        for (qsizetype i = 0; i < block.rows.size(); ++i) {
            const QRectF rowRect = addRow(block.rows[i], rowFont, 5);
            if (i % 2 == 1)
                frame.fills.append({rowRect, withAlpha(m_foreground, 0.03)});
        }
        frame.frame = QRectF(0, y, width, rowY - y);
        frame.border = withAlpha(m_foreground, 0.1);
        m_block->tables.push_back(frame);
        m_block->naturalWidth = width; // columns share the width
        return rowY - y;
    }

    Layout::Block* m_block = nullptr;
    int m_documentLength = 0;
    BlockFonts m_fonts;
    QColor m_foreground;
    QColor m_accent;
    QColor m_codeColor;
};

// Stacks the blocks 10 apart and numbers their text positions in order.
std::unique_ptr<Layout> placeBlocks(std::vector<std::shared_ptr<const Layout::Block>> blocks,
                                    int width) {
    auto layout = std::make_unique<Layout>();
    layout->width = width;
    qreal y = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            y += kBlockSpacing;
        const Layout::Block& block = *blocks[i];
        const QPointF offset(0, y);
        for (const Layout::Piece& blockPiece : block.pieces) {
            Layout::Piece piece = blockPiece;
            piece.origin += offset;
            piece.rect.translate(offset);
            const bool first = layout->pieces.empty();
            piece.documentStart = layout->documentLength + (first ? 0 : 1);
            piece.separatorBefore = first ? QChar() : blockPiece.separatorBefore;
            layout->documentLength = piece.documentStart + int(piece.copyText.size());
            layout->pieces.push_back(std::move(piece));
        }
        for (Layout::Box box : block.boxes) {
            box.rect.translate(offset);
            layout->boxes.push_back(box);
        }
        for (Layout::Table table : block.tables) {
            table.frame.translate(offset);
            for (auto& fill : table.fills)
                fill.first.translate(offset);
            layout->tables.push_back(table);
        }
        for (auto rule : block.rules) {
            rule.first.translate(offset);
            layout->rules.push_back(rule);
        }
        for (Layout::Bullet bullet : block.bullets) {
            bullet.centre += offset;
            layout->bullets.push_back(bullet);
        }
        layout->blockRects.append(QRectF(0, y, width, block.height));
        layout->naturalWidth = std::max(layout->naturalWidth, block.naturalWidth);
        y += block.height;
    }
    layout->height = y;
    layout->blocks = std::move(blocks);
    return layout;
}

// The position in a piece's text under a point given in the piece's coordinates.
int cursorInPiece(const Layout::Piece& piece, const QPointF& local) {
    const QTextLayout& layout = *piece.layout;
    const int lines = layout.lineCount();
    if (lines == 0)
        return 0;
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (local.y() < line.y() + line.height() + piece.lineSpacing / 2 || i == lines - 1)
            return std::clamp(line.xToCursor(local.x()), 0, int(piece.copyText.size()));
    }
    return int(piece.copyText.size());
}

} // namespace

MarkdownBlockText::MarkdownBlockText(const QString& text, const QColor& foregroundColor,
                                     const QColor& accentColor, QWidget* parent)
    : QWidget(parent), m_foregroundColor(foregroundColor), m_accentColor(accentColor),
      m_baseFont(Fonts::font(TextStyle::body)), m_cache(std::make_unique<LayoutCache>()) {
    setObjectName(QStringLiteral("markdownBlockText"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setText(text);
}

MarkdownBlockText::~MarkdownBlockText() = default;

void MarkdownBlockText::setText(const QString& text) {
    // The parsed document does not depend on colours or fonts: only new text is read again.
    if (text == m_text)
        return;
    m_text = text;
    m_document = MarkdownDocument::parse(text);
    m_anchor = m_cursor = 0;
    // Blocks laid out before stay for reuse: a growing text lays out only
    // its last block again.
    for (LayoutCache::ForWidth& cache : m_cache->widths)
        cache.layout.reset();
    updateGeometry();
    update();
}

void MarkdownBlockText::setForegroundColor(const QColor& color) {
    m_foregroundColor = color;
    invalidateLayout();
}

void MarkdownBlockText::setAccentColor(const QColor& color) {
    m_accentColor = color;
    invalidateLayout();
}

void MarkdownBlockText::setBaseFont(const QFont& font) {
    m_baseFont = font;
    invalidateLayout();
}

void MarkdownBlockText::invalidateLayout() {
    for (LayoutCache::ForWidth& cache : m_cache->widths)
        cache = LayoutCache::ForWidth();
    updateGeometry();
    update();
}

// Two widths are kept: a bubble asks for the width its text needs at the
// widest, then lays it out at that width.
const MarkdownBlockLayout& MarkdownBlockText::layoutFor(int width) const {
    width = std::max(width, 1);
    using ForWidth = LayoutCache::ForWidth;
    ForWidth* cache = nullptr;
    for (ForWidth& candidate : m_cache->widths) {
        if (candidate.width == width)
            cache = &candidate;
    }
    if (!cache) {
        cache = &*std::min_element(
            m_cache->widths.begin(), m_cache->widths.end(),
            [](const ForWidth& a, const ForWidth& b) { return a.lastUse < b.lastUse; });
        *cache = ForWidth();
        cache->width = width;
    }
    cache->lastUse = ++m_cache->uses;
    if (cache->layout)
        return *cache->layout;

    std::optional<LayoutBuilder> builder;
    std::vector<std::shared_ptr<const Layout::Block>> blocks;
    blocks.reserve(m_document.parts.size());
    for (qsizetype i = 0; i < m_document.parts.size(); ++i) {
        const MarkdownDocument::Part& part = m_document.parts[i];
        if (size_t(i) < cache->blocks.size() &&
            cache->blocks[size_t(i)]->part.block == part.block) {
            blocks.push_back(cache->blocks[size_t(i)]);
            continue;
        }
        if (!builder)
            // Code takes the text colour around it: the one this text is drawn
            // in, so it reads on a dark theme's background too.
            builder.emplace(m_baseFont, m_foregroundColor, m_accentColor,
                            m_foregroundColor.isValid() ? m_foregroundColor
                                                        : palette().color(QPalette::WindowText));
        blocks.push_back(builder->build(part, width));
        for (const Layout::Piece& piece : blocks.back()->pieces)
            m_laidOutCharacters += piece.copyText.size();
    }
    cache->blocks = blocks;
    cache->layout = placeBlocks(std::move(blocks), width);
    return *cache->layout;
}

int MarkdownBlockText::naturalWidth(int width) const {
    width = std::max(width, 1);
    return std::min(width, int(std::ceil(layoutFor(width).naturalWidth)));
}

QList<QRectF> MarkdownBlockText::blockRects() const {
    return layoutFor(width()).blockRects;
}

int MarkdownBlockText::heightForWidth(int width) const {
    return int(std::ceil(layoutFor(width).height));
}

int MarkdownBlockText::heightOfLines(int width, int maxLines) const {
    const MarkdownBlockLayout& layout = layoutFor(width);
    std::vector<qreal> bottoms;
    for (const MarkdownBlockLayout::Piece& piece : layout.pieces) {
        for (int i = 0; i < piece.layout->lineCount(); ++i) {
            const QTextLine line = piece.layout->lineAt(i);
            bottoms.push_back(piece.origin.y() + line.y() + line.height());
        }
    }
    std::sort(bottoms.begin(), bottoms.end());
    if (maxLines <= 0 || int(bottoms.size()) <= maxLines)
        return int(std::ceil(layout.height));
    return int(std::ceil(bottoms[std::size_t(maxLines - 1)]));
}

QSize MarkdownBlockText::sizeHint() const {
    const int w = width() > 1 ? width() : 320;
    return QSize(w, heightForWidth(w));
}

QSize MarkdownBlockText::minimumSizeHint() const {
    return QSize(0, 0);
}

void MarkdownBlockText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        invalidateLayout();
}

void MarkdownBlockText::paintEvent(QPaintEvent* event) {
    const Layout& layout = layoutFor(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dirty = event->rect();

    for (const Layout::Box& box : layout.boxes) {
        if (!box.rect.intersects(dirty))
            continue;
        painter.setPen(box.stroke.isValid() ? QPen(box.stroke, 1) : Qt::NoPen);
        painter.setBrush(box.fill);
        painter.drawRoundedRect(box.rect, box.radius, box.radius);
    }
    for (const Layout::Table& table : layout.tables) {
        if (!table.frame.intersects(dirty))
            continue;
        QPainterPath outline;
        const QRectF frame = table.frame.adjusted(0.5, 0.5, -0.5, -0.5);
        outline.addRoundedRect(frame, 6, 6);
        painter.save();
        painter.setClipPath(outline);
        for (const auto& fill : table.fills)
            painter.fillRect(fill.first, fill.second);
        painter.restore();
        painter.setPen(QPen(table.border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
    for (const auto& rule : layout.rules) {
        painter.setPen(QPen(rule.second, 1));
        painter.drawLine(rule.first);
    }
    painter.setPen(Qt::NoPen);
    for (const Layout::Bullet& bullet : layout.bullets) {
        painter.setBrush(bullet.color);
        painter.drawEllipse(bullet.centre, bullet.radius, bullet.radius);
    }

    const int selectionStart = std::min(m_anchor, m_cursor);
    const int selectionEnd = std::max(m_anchor, m_cursor);
    QTextCharFormat selectedFormat;
    selectedFormat.setBackground(palette().color(QPalette::Highlight));
    selectedFormat.setForeground(palette().color(QPalette::HighlightedText));
    for (const Layout::Piece& piece : layout.pieces) {
        if (!piece.rect.intersects(dirty))
            continue;
        QList<QTextLayout::FormatRange> selections;
        const int start = std::max(selectionStart - piece.documentStart, 0);
        const int end = std::min(selectionEnd - piece.documentStart, int(piece.copyText.size()));
        if (end > start)
            selections.append({start, end - start, selectedFormat});
        painter.setPen(piece.color);
        piece.layout->draw(&painter, piece.origin, selections);
    }
}

int MarkdownBlockText::positionAt(const QPointF& point) const {
    const Layout& layout = layoutFor(width());
    for (size_t i = 0; i < layout.pieces.size(); ++i) {
        const Layout::Piece& piece = layout.pieces[i];
        if (point.y() < piece.rect.top())
            return piece.documentStart;
        if (point.y() > piece.rect.bottom())
            continue;
        // Cells of one table row share a band; the point belongs to the cell
        // it is over, or to the last one of the row.
        const bool lastInBand =
            i + 1 == layout.pieces.size() || layout.pieces[i + 1].rect.top() != piece.rect.top();
        if (point.x() <= piece.rect.right() || lastInBand)
            return piece.documentStart + cursorInPiece(piece, point - piece.origin);
    }
    return layout.documentLength;
}

QString MarkdownBlockText::linkAt(const QPointF& point) const {
    const Layout& layout = layoutFor(width());
    for (const Layout::Piece& piece : layout.pieces) {
        if (!piece.inlineText || piece.inlineText->links.isEmpty() || !piece.rect.contains(point))
            continue;
        const QPointF local = point - piece.origin;
        for (int i = 0; i < piece.layout->lineCount(); ++i) {
            const QTextLine line = piece.layout->lineAt(i);
            if (local.y() < line.y() || local.y() > line.y() + line.height())
                continue;
            if (local.x() > line.naturalTextWidth())
                return {};
            const int index = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
            for (const MarkdownInline::Run& run : piece.inlineText->runs) {
                if (run.link >= 0 && index >= run.start && index < run.start + run.length)
                    return piece.inlineText->links[run.link];
            }
            return {};
        }
    }
    return {};
}

QString MarkdownBlockText::selectedText() const {
    const int start = std::min(m_anchor, m_cursor);
    const int end = std::max(m_anchor, m_cursor);
    QString result;
    if (end <= start)
        return result;
    for (const Layout::Piece& piece : layoutFor(width()).pieces) {
        const int pieceEnd = piece.documentStart + int(piece.copyText.size());
        if (pieceEnd < start || piece.documentStart > end)
            continue;
        if (!piece.separatorBefore.isNull() && piece.documentStart - 1 >= start &&
            piece.documentStart <= end)
            result += piece.separatorBefore;
        const int from = std::max(start, piece.documentStart) - piece.documentStart;
        const int to = std::min(end, pieceEnd) - piece.documentStart;
        if (to > from)
            result += piece.copyText.mid(from, to - from);
    }
    return result;
}

QString MarkdownBlockText::plainText() const {
    QString result;
    for (const Layout::Piece& piece : layoutFor(width()).pieces) {
        if (!piece.separatorBefore.isNull())
            result += piece.separatorBefore;
        result += piece.copyText;
    }
    return result;
}

void MarkdownBlockText::selectAll() {
    m_anchor = 0;
    m_cursor = layoutFor(width()).documentLength;
    update();
}

void MarkdownBlockText::clearSelection() {
    m_anchor = m_cursor = 0;
    update();
}

void MarkdownBlockText::copySelection() const {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void MarkdownBlockText::activateLink(const QString& destination) {
    // Only web and mail links open; anything else (file:, javascript:, app
    // schemes, relative paths) does nothing.
    if (!MarkdownInline::isOpenableLink(destination))
        return;
    const QUrl url(destination.trimmed());
    emit linkActivated(url);
    URLOpener::open(url);
}

void MarkdownBlockText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPosition = event->position().toPoint();
    m_pressedLink = linkAt(event->position());
    m_selecting = false;
    m_anchor = m_cursor = positionAt(event->position());
    update();
}

void MarkdownBlockText::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        if (!m_selecting && (event->position().toPoint() - m_pressPosition).manhattanLength() >=
                                QApplication::startDragDistance())
            m_selecting = true;
        if (m_selecting) {
            m_cursor = positionAt(event->position());
            update();
        }
        return;
    }
    const QString link = linkAt(event->position());
    setCursor(!link.isEmpty() && MarkdownInline::isOpenableLink(link) ? Qt::PointingHandCursor
                                                                      : Qt::IBeamCursor);
}

void MarkdownBlockText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (!m_selecting && !m_pressedLink.isEmpty() && linkAt(event->position()) == m_pressedLink)
        activateLink(m_pressedLink);
    m_selecting = false;
    m_pressedLink.clear();
}

void MarkdownBlockText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Selects the word under the pointer.
    const int position = positionAt(event->position());
    for (const Layout::Piece& piece : layoutFor(width()).pieces) {
        const int local = position - piece.documentStart;
        if (local < 0 || local > piece.copyText.size())
            continue;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, piece.copyText);
        finder.setPosition(local);
        int start = finder.isAtBoundary() && local < piece.copyText.size()
                        ? local
                        : finder.toPreviousBoundary();
        finder.setPosition(std::max(start, 0));
        const int end = finder.toNextBoundary();
        if (start >= 0 && end > start) {
            m_anchor = piece.documentStart + start;
            m_cursor = piece.documentStart + end;
            update();
        }
        return;
    }
}

void MarkdownBlockText::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copySelection();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownBlockText::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("拷贝"), this, [this] { copySelection(); });
    copy->setEnabled(hasSelection());
    menu.addAction(QStringLiteral("全选"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}
