#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <QColor>
#include <QLineF>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include "markdown/MarkdownDocument.h"

// What is drawn for a Markdown text at one width: the text pieces (each
// selectable, numbered in one run of text positions across all blocks) and
// what is drawn around them, with the questions a view asks of it: which
// text position or link lies under a point, which text a range copies.
struct MarkdownLayout {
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

    // Stacks the blocks 10 apart and numbers their text positions in order.
    static std::unique_ptr<MarkdownLayout> place(std::vector<std::shared_ptr<const Block>> blocks,
                                                 int width);

    // The text position under a point: the nearest one in the piece under
    // it, the start of the next piece above which it lies, or the end.
    int positionAt(const QPointF& point) const;
    // The link destination under a point, empty when there is none.
    QString linkAt(const QPointF& point) const;
    // The text from `start` to `end` as copying gives it: blocks and rows
    // apart by line breaks, table cells by tabs.
    QString textBetween(int start, int end) const;
    QString plainText() const;
    // The word around a text position, as (start, end); (-1, -1) for none.
    std::pair<int, int> wordAt(int position) const;
    // The height that shows the first `maxLines` lines whole, counted over
    // all blocks from the top; the whole height when there are no more.
    int heightOfLines(int maxLines) const;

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
