/*
 * Stacks separately laid out blocks into one layout and answers questions about it: which text
 * position or link lies under a point, which text a range holds, how high a number of lines is.
 * place() shifts the drawing data down and gives each piece its start in one numbering of text
 * positions, with one position left between neighbouring pieces for the separator. The queries
 * walk the pieces in that order, subtracting documentStart to turn a document position into one
 * within the piece, and origin to do the same for a point.
 */
#include "markdown/MarkdownLayout.h"

#include <algorithm>
#include <cmath>

#include <QTextBoundaryFinder>

namespace {

constexpr qreal kBlockSpacing = 10;

// The position in a piece's text under a point given in the piece's coordinates.
int cursorInPiece(const MarkdownLayout::Piece& piece, const QPointF& local) {
    const QTextLayout& layout = *piece.layout;
    const int lines = layout.lineCount();
    if (lines == 0)
        return 0;
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        // Half of lineSpacing below a line still counts towards it, and a point lower than the
        // last line falls to that line.
        if (local.y() < line.y() + line.height() + piece.lineSpacing / 2 || i == lines - 1)
            return std::clamp(line.xToCursor(local.x()), 0, int(piece.copyText.size()));
    }
    return int(piece.copyText.size());
}

} // namespace

std::unique_ptr<MarkdownLayout>
MarkdownLayout::place(std::vector<std::shared_ptr<const Block>> blocks, int width) {
    auto layout = std::make_unique<MarkdownLayout>();
    layout->width = width;
    qreal y = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            y += kBlockSpacing;
        const Block& block = *blocks[i];
        const QPointF offset(0, y);
        for (const Piece& blockPiece : block.pieces) {
            // Works on a copy because the block is shared and const: its own coordinates must stay
            // relative to a top of 0 so it can be placed again elsewhere.
            Piece piece = blockPiece;
            piece.origin += offset;
            piece.rect.translate(offset);
            const bool first = layout->pieces.empty();
            // Pieces "ab" and "cde" start at 0 and 3, and documentLength ends at 6. Position 2 is
            // the end of the first and 3 the start of the second, so no position belongs to two
            // pieces.
            piece.documentStart = layout->documentLength + (first ? 0 : 1);
            piece.separatorBefore = first ? QChar() : blockPiece.separatorBefore;
            layout->documentLength = piece.documentStart + int(piece.copyText.size());
            layout->pieces.push_back(std::move(piece));
        }
        for (Box box : block.boxes) {
            box.rect.translate(offset);
            layout->boxes.push_back(box);
        }
        for (Table table : block.tables) {
            table.frame.translate(offset);
            for (auto& fill : table.fills)
                fill.first.translate(offset);
            layout->tables.push_back(table);
        }
        for (auto rule : block.rules) {
            rule.first.translate(offset);
            layout->rules.push_back(rule);
        }
        for (Bullet bullet : block.bullets) {
            bullet.centre += offset;
            layout->bullets.push_back(bullet);
        }
        layout->blockRects.append(QRectF(0, y, width, block.height));
        layout->naturalWidth = std::max(layout->naturalWidth, block.naturalWidth);
        y += block.height;
    }
    // Blocks 20 and 30 high start at 0 and 30 and give a height of 60: no spacing follows the last
    // one.
    layout->height = y;
    // Moved only after the loop, which still reads the blocks. The layout has to hold them because
    // each piece's inlineText is a bare pointer.
    layout->blocks = std::move(blocks);
    return layout;
}

// Takes the first piece that fits, so pieces must run from top to bottom and cells of a row from
// left to right. Tops are compared exactly, which works as long as a row's cells have equal tops
// in their block, since a block's pieces all move by the same offset.
int MarkdownLayout::positionAt(const QPointF& point) const {
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (point.y() < piece.rect.top())
            return piece.documentStart;
        if (point.y() > piece.rect.bottom())
            continue;
        // Cells of one table row share a band; the point belongs to the cell
        // it is over, or to the last one of the row.
        const bool lastInBand =
            i + 1 == pieces.size() || pieces[i + 1].rect.top() != piece.rect.top();
        if (point.x() <= piece.rect.right() || lastInBand)
            return piece.documentStart + cursorInPiece(piece, point - piece.origin);
    }
    return documentLength;
}

QString MarkdownLayout::linkAt(const QPointF& point) const {
    for (const Piece& piece : pieces) {
        if (!piece.inlineText || piece.inlineText->links.isEmpty() || !piece.rect.contains(point))
            continue;
        const QPointF local = point - piece.origin;
        for (int i = 0; i < piece.layout->lineCount(); ++i) {
            const QTextLine line = piece.layout->lineAt(i);
            if (local.y() < line.y() || local.y() > line.y() + line.height())
                continue;
            // xToCursor() stays within the line, so without this check the empty space after a
            // link that ends the line would count as the link.
            if (local.x() > line.naturalTextWidth())
                return {};
            // Asks for the character under the point, not the nearest gap between two: the right
            // half of a link's last letter would otherwise give the index after the run.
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

QString MarkdownLayout::textBetween(int start, int end) const {
    QString result;
    if (end <= start)
        return result;
    for (const Piece& piece : pieces) {
        const int pieceEnd = piece.documentStart + int(piece.copyText.size());
        if (pieceEnd < start || piece.documentStart > end)
            continue;
        // The separator takes the position just before documentStart and is copied only if the
        // range covers it. With "ab" and "cde" on two lines, 1 to 4 gives "b", a line break and
        // "c", while 3 to 4 gives just "c".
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

QString MarkdownLayout::plainText() const {
    QString result;
    for (const Piece& piece : pieces) {
        if (!piece.separatorBefore.isNull())
            result += piece.separatorBefore;
        result += piece.copyText;
    }
    return result;
}

std::pair<int, int> MarkdownLayout::wordAt(int position) const {
    for (const Piece& piece : pieces) {
        const int local = position - piece.documentStart;
        if (local < 0 || local > piece.copyText.size())
            continue;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, piece.copyText);
        finder.setPosition(local);
        // At the end of the piece there is no word to the right, so the one before is taken. In
        // "ab cd", positions 3 and 5 both give 3 to 5. An empty piece has no previous boundary,
        // which leaves start at -1 and ends in (-1, -1).
        const int start = finder.isAtBoundary() && local < piece.copyText.size()
                              ? local
                              : finder.toPreviousBoundary();
        finder.setPosition(std::max(start, 0));
        const int end = finder.toNextBoundary();
        if (start >= 0 && end > start)
            return {piece.documentStart + start, piece.documentStart + end};
        return {-1, -1};
    }
    return {-1, -1};
}

int MarkdownLayout::heightOfLines(int maxLines) const {
    std::vector<qreal> bottoms;
    for (const Piece& piece : pieces) {
        for (int i = 0; i < piece.layout->lineCount(); ++i) {
            const QTextLine line = piece.layout->lineAt(i);
            bottoms.push_back(piece.origin.y() + line.y() + line.height());
        }
    }
    // Table cells lie side by side, so their line bottoms need not come in ascending order. Once
    // sorted, entry maxLines - 1 is the height wanted: bottoms 20, 40 and 60 with maxLines 2 give
    // 40.
    std::sort(bottoms.begin(), bottoms.end());
    if (maxLines <= 0 || int(bottoms.size()) <= maxLines)
        return int(std::ceil(height));
    return int(std::ceil(bottoms[std::size_t(maxLines - 1)]));
}
