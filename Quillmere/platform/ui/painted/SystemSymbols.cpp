/*
 * Turns symbol names into pixmaps by running small vector drawings in a 24 × 24 box. A request
 * first looks in the shared QPixmapCache; on a miss it makes a transparent image, scales a painter
 * to the box, resolves the name to an entry of a static table and runs that drawing on a Canvas.
 * The Canvas applies colour and line weight and can invert drawing into erasing, which lets one
 * drawing serve as a plain, a ringed or a knocked-out glyph. Unknown names give a dashed
 * placeholder instead of an error.
 */
#include "platform/ui/painted/SystemSymbols.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <numbers>

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace SystemSymbols {

namespace {

// Every drawing works in a 24 × 24 box; the glyph keeps about 2 units of
// margin, like the letters of a font.
constexpr qreal kBox = 24;
constexpr qreal kLine = 1.8;

// The pen and brush the drawings use. In knockout mode everything drawn
// clears pixels instead (the glyph inside a filled circle).
class Canvas {
public:
    // Keeps a reference to the painter, which must outlive the canvas. In clearing operations only
    // the alpha of the colour matters: an opaque colour erases completely, a translucent one
    // partly.
    Canvas(QPainter& painter, QColor color, qreal weight)
        : m_painter(painter), m_color(color), m_weight(weight) {}

    // For drawings that need painter state the canvas does not wrap, such as a clip. They must
    // save and restore it themselves.
    QPainter& painter() { return m_painter; }
    bool knockout() const { return m_knockout; }
    void setKnockout(bool on) { m_knockout = on; }

    // The width is in box units and is multiplied by the weight, so a default line at weight 1.35
    // is 2.43 units wide. Round caps reach half the width past the end points.
    void stroke(const QPainterPath& path, qreal width = kLine) {
        begin(m_knockout);
        QPen pen(m_color, width * m_weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        m_painter.strokePath(path, pen);
        m_painter.restore();
    }
    void fill(const QPainterPath& path) {
        begin(m_knockout);
        m_painter.fillPath(path, m_color);
        m_painter.restore();
    }
    // Clears the path from what was drawn (or, in knockout mode, draws it back).
    void clearFill(const QPainterPath& path) {
        // The negated flag swaps the two modes: a detail cut out of a plain glyph becomes solid
        // again when the glyph itself is cut out of a disc.
        begin(!m_knockout);
        m_painter.fillPath(path, m_color);
        m_painter.restore();
    }
    // The cut widens with the weight just as strokes do, so gaps keep their proportion to the
    // lines around them.
    void clearStroke(const QPainterPath& path, qreal width) {
        begin(!m_knockout);
        QPen pen(m_color, width * m_weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        m_painter.strokePath(path, pen);
        m_painter.restore();
    }
    void line(qreal x1, qreal y1, qreal x2, qreal y2, qreal width = kLine) {
        QPainterPath path(QPointF(x1, y1));
        path.lineTo(x2, y2);
        stroke(path, width);
    }

private:
    // Leaves a saved painter state open, so the calling method must end with restore().
    // DestinationOut lowers the alpha already in the image, which is why a glyph has to be drawn
    // on its own transparent pixmap and not straight onto a widget.
    void begin(bool clear) {
        m_painter.save();
        m_painter.setCompositionMode(clear ? QPainter::CompositionMode_DestinationOut
                                           : QPainter::CompositionMode_SourceOver);
    }

    QPainter& m_painter;
    QColor m_color;
    qreal m_weight;
    bool m_knockout = false;
};

using Drawing = std::function<void(Canvas&)>;

// Joins the points with straight lines. Pass closed for a stroked outline, or the last side is
// missing and the ends get caps instead of a join; filling closes the shape either way.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath circle(qreal cx, qreal cy, qreal r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// Takes two opposite corners, not a corner and a size.
QPainterPath roundedRect(qreal x1, qreal y1, qreal x2, qreal y2, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(x1, y1), QPointF(x2, y2)), radius, radius);
    return path;
}

QPainterPath scaledAbout(const QPainterPath& path, qreal factor, QPointF centre = {12, 12}) {
    QTransform transform;
    // The mapping applies these steps from last to first: move the centre to the origin, scale,
    // move back. The centre therefore stays where it is.
    transform.translate(centre.x(), centre.y());
    transform.scale(factor, factor);
    transform.translate(-centre.x(), -centre.y());
    return transform.map(path);
}

// A four-pointed sparkle with concave sides.
QPainterPath sparkle(qreal cx, qreal cy, qreal r) {
    // Distance of the curve control points from the centre along both axes. For r = 8 it is 1.44,
    // which pulls the sides far inwards; a larger factor makes the star fuller.
    const qreal k = r * 0.18;
    QPainterPath path(QPointF(cx, cy - r));
    path.quadTo(cx + k, cy - k, cx + r, cy);
    path.quadTo(cx + k, cy + k, cx, cy + r);
    path.quadTo(cx - k, cy + k, cx - r, cy);
    path.quadTo(cx - k, cy - k, cx, cy - r);
    path.closeSubpath();
    return path;
}

QPainterPath cloudPath() {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // the puffs merge into one outline
    path.addEllipse(QPointF(8, 14.5), 5, 5);
    path.addEllipse(QPointF(13, 10.5), 6, 6);
    path.addEllipse(QPointF(18, 14.8), 4.7, 4.7);
    path.addRoundedRect(QRectF(QPointF(8, 13), QPointF(18, 19.5)), 1, 1);
    // Leaves just the outer contour, so the stroked cloud shows no lines where the puffs overlap.
    // The fill rule has to be set before this call, as it decides what counts as inside.
    return path.simplified();
}

// Starts at the bottom tip and runs up the left side, through the dip at (12, 6.3) and down the
// right. The halves mirror each other about x = 12, so a point moved on one side needs its partner
// at 24 - x moved too.
QPainterPath heartPath() {
    QPainterPath path(QPointF(12, 20.5));
    path.cubicTo(6, 16, 2.5, 12.8, 2.5, 8.8);
    path.cubicTo(2.5, 5.8, 4.9, 3.7, 7.7, 3.7);
    path.cubicTo(9.6, 3.7, 11.2, 4.8, 12, 6.3);
    path.cubicTo(12.8, 4.8, 14.4, 3.7, 16.3, 3.7);
    path.cubicTo(19.1, 3.7, 21.5, 5.8, 21.5, 8.8);
    path.cubicTo(21.5, 12.8, 18, 16, 12, 20.5);
    path.closeSubpath();
    return path;
}

QPainterPath pencilBody() {
    // A pencil lying from the lower left to the upper right.
    return polyline({{15.8, 4.2}, {19.8, 8.2}, {8.6, 19.4}, {3.6, 20.4}, {4.6, 15.4}}, true);
}

// A page with its top right corner cut off from (13.8, 2.8) to (19, 8). The document symbols draw
// their fold lines against this corner, so they have to follow if it moves.
QPainterPath documentOutline() {
    return polyline({{6, 2.8}, {13.8, 2.8}, {19, 8}, {19, 21.2}, {6, 21.2}}, true);
}

// Returns the text as an outline so that it takes the canvas colour and knockout mode like other
// shapes. The size is in box units and loses its fraction: 7.5 becomes 7. If the named font is not
// installed, Qt substitutes another and the shapes differ.
QPainterPath textGlyph(const QString& text, qreal pixelSize, QPointF baseline, bool bold = true) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(pixelSize));
    font.setBold(bold);
    QPainterPath path;
    path.addText(baseline, font, text);
    return path;
}

// Lid, handle, tapering bin, then two thinner ribs. The handle and the bin are open at the side
// that meets the lid, so the lid line is not drawn twice.
void drawTrash(Canvas& c) {
    c.line(3.8, 6.2, 20.2, 6.2);
    c.stroke(polyline({{9, 6}, {9, 3.6}, {15, 3.6}, {15, 6}}));
    c.stroke(polyline({{5.8, 6.4}, {6.9, 20.6}, {17.1, 20.6}, {18.2, 6.4}}));
    c.line(10, 10, 10, 17, 1.5);
    c.line(14, 10, 14, 17, 1.5);
}

void drawCheckmark(Canvas& c) {
    c.stroke(polyline({{4.8, 12.6}, {9.8, 17.6}, {19.4, 6.6}}), 2.2);
}

void drawXmark(Canvas& c) {
    c.line(6, 6, 18, 18, 2.1);
    c.line(18, 6, 6, 18, 2.1);
}

void drawArrow(Canvas& c, qreal degrees) {
    // An upward arrow turned clockwise by `degrees`.
    QTransform turn;
    // Turns about the centre of the box. As y grows downwards, positive angles are clockwise: at
    // 90 degrees the tip moves from (12, 4.8) to (19.2, 12) and the arrow points right.
    turn.translate(12, 12);
    turn.rotate(degrees);
    turn.translate(-12, -12);
    c.stroke(turn.map(polyline({{12, 19.5}, {12, 4.8}})), 2.1);
    c.stroke(turn.map(polyline({{5.8, 11}, {12, 4.8}, {18.2, 11}})), 2.1);
}

void drawPencil(Canvas& c) {
    c.stroke(pencilBody(), 1.7);
    c.line(13.6, 6.4, 17.6, 10.4, 1.5);
}

// The mark is erased from the filled cloud rather than painted in a second colour, so whatever
// lies behind the pixmap shows through it.
void drawCloudCheckOrCross(Canvas& c, bool check) {
    c.fill(cloudPath());
    QPainterPath mark;
    if (check) {
        mark = polyline({{9, 14.4}, {11.6, 17}, {16.4, 11.6}});
    } else {
        // Two separate strokes need a second moveTo, which polyline() cannot give.
        mark.moveTo(10, 11.6);
        mark.lineTo(15, 16.6);
        mark.moveTo(15, 11.6);
        mark.lineTo(10, 16.6);
    }
    c.clearStroke(mark, 1.9);
}

// Built on the first call and left unchanged afterwards, so pointers to its entries stay valid for
// the rest of the program. Keys must be unique, since a repeated one would replace the earlier
// drawing. A key ending in ".circle" or ".circle.fill" would take precedence over the framed form
// that resolve() derives.
const QHash<QString, Drawing>& table() {
    static const QHash<QString, Drawing> drawings{
        {QStringLiteral("plus"),
         [](Canvas& c) {
             c.line(12, 4.5, 12, 19.5, 2.1);
             c.line(4.5, 12, 19.5, 12, 2.1);
         }},
        {QStringLiteral("xmark"), drawXmark},
        {QStringLiteral("checkmark"), drawCheckmark},
        {QStringLiteral("chevron.left"),
         [](Canvas& c) {
             // The bend is at x = 8 and the ends at 15.5; the right chevron is the same shape
             // mirrored about the middle.
             c.stroke(polyline({{15.5, 4.5}, {8, 12}, {15.5, 19.5}}), 2.3);
         }},
        {QStringLiteral("chevron.right"),
         [](Canvas& c) {
             c.stroke(polyline({{8.5, 4.5}, {16, 12}, {8.5, 19.5}}), 2.3);
         }},
        {QStringLiteral("chevron.down"),
         [](Canvas& c) {
             c.stroke(polyline({{4.5, 8.5}, {12, 16}, {19.5, 8.5}}), 2.3);
         }},
        {QStringLiteral("arrow.up"), [](Canvas& c) { drawArrow(c, 0); }},
        {QStringLiteral("arrow.right"), [](Canvas& c) { drawArrow(c, 90); }},
        {QStringLiteral("arrow.down"), [](Canvas& c) { drawArrow(c, 180); }},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"),
         [](Canvas& c) {
             c.line(4.5, 4.5, 10.5, 10.5);
             c.stroke(polyline({{4.5, 11}, {4.5, 4.5}, {11, 4.5}}));
             c.line(19.5, 19.5, 13.5, 13.5);
             c.stroke(polyline({{19.5, 13}, {19.5, 19.5}, {13, 19.5}}));
         }},
        {QStringLiteral("trash"), drawTrash},
        {QStringLiteral("pencil"), drawPencil},
        {QStringLiteral("pencil.line"),
         [](Canvas& c) {
             const QPainterPath body =
                 polyline({{15.6, 2.8}, {19.2, 6.4}, {9.4, 16.2}, {5, 17.2}, {6, 12.8}}, true);
             c.stroke(body, 1.7);
             c.line(13.5, 4.9, 17.1, 8.5, 1.5);
             // The ground line below the pencil; the body is drawn higher and smaller than in the
             // plain pencil to leave room for it.
             c.line(3.5, 21, 20.5, 21, 1.7);
         }},
        {QStringLiteral("book.fill"),
         [](Canvas& c) {
             QPainterPath left(QPointF(11.3, 6.2));
             left.cubicTo(8.6, 4.3, 5.2, 3.9, 2.3, 4.7);
             left.lineTo(2.3, 19.2);
             left.cubicTo(5.2, 18.4, 8.6, 18.8, 11.3, 20.6);
             left.closeSubpath();
             c.fill(left);
             // The right page is the left one mirrored by x' = 24 - x. The inner edge at 11.3
             // becomes 12.7, which leaves a gap of 1.4 units as the spine.
             c.fill(QTransform(-1, 0, 0, 1, 24, 0).map(left));
         }},
        {QStringLiteral("book.closed"),
         [](Canvas& c) {
             c.stroke(roundedRect(5, 2.8, 19.5, 21.2, 2), 1.7);
             c.line(8.6, 3, 8.6, 21, 1.5);
             c.line(11.5, 7, 16.5, 7, 1.5);
         }},
        {QStringLiteral("book.closed.fill"),
         [](Canvas& c) {
             c.fill(roundedRect(4.5, 2.5, 20, 21.5, 2.2));
             // Runs from 2 to 22, past the cover's edges at 2.5 and 21.5, so the cut splits the
             // cover completely.
             QPainterPath spine(QPointF(8.5, 2));
             spine.lineTo(8.5, 22);
             c.clearStroke(spine, 1.3);
             QPainterPath label(QPointF(11.5, 7));
             label.lineTo(16.5, 7);
             c.clearStroke(label, 1.4);
         }},
        {QStringLiteral("heart.fill"), [](Canvas& c) { c.fill(heartPath()); }},
        {QStringLiteral("star.fill"),
         [](Canvas& c) {
             QPainterPath star;
             // Ten corners, 36 degrees apart, alternate between radius 10 and 4.2. The start at
             // -90 degrees points up because y grows downwards: corner 0 is (12, 2.8) and corner 1
             // about (14.5, 9.4).
             for (int i = 0; i < 10; ++i) {
                 const qreal radius = i % 2 == 0 ? 10 : 4.2;
                 const qreal angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
                 const QPointF point(12 + radius * std::cos(angle),
                                     12.8 + radius * std::sin(angle));
                 if (i == 0)
                     star.moveTo(point);
                 else
                     star.lineTo(point);
             }
             star.closeSubpath();
             c.fill(star);
             // A thin stroke over the fill rounds the sharp corners and grows the shape by half a
             // unit.
             c.stroke(star, 1.0);
         }},
        {QStringLiteral("leaf.fill"),
         [](Canvas& c) {
             QPainterPath leaf(QPointF(5.5, 18.5));
             leaf.cubicTo(4.5, 10, 10, 4.5, 20.5, 3.5);
             leaf.cubicTo(21, 13.5, 15.5, 19.5, 5.5, 18.5);
             leaf.closeSubpath();
             c.fill(leaf);
             QPainterPath vein(QPointF(7.5, 16.5));
             vein.cubicTo(10, 13, 13, 10, 17, 7);
             // The vein is cut out after the fill, and the stem is drawn last so that the cut
             // cannot eat into it.
             c.clearStroke(vein, 1.3);
             c.line(3.2, 20.8, 6.5, 17.5, 1.8);
         }},
        {QStringLiteral("camera"),
         [](Canvas& c) {
             QPainterPath body = roundedRect(2.6, 7, 21.4, 19.8, 2.6);
             // The viewfinder hump is left open at the bottom, where the top edge of the body
             // already runs.
             body.addPath(polyline({{8, 7}, {9.6, 4.4}, {14.4, 4.4}, {16, 7}}));
             c.stroke(body, 1.7);
             c.stroke(circle(12, 13.2, 3.7), 1.7);
         }},
        {QStringLiteral("camera.fill"),
         [](Canvas& c) {
             QPainterPath body = roundedRect(2.4, 6.8, 21.6, 20, 2.8);
             // Body and hump overlap between y = 6.8 and 7.2. Under the default odd-even rule that
             // strip would become a hole; with the winding rule both outlines, running the same
             // way round, count as inside.
             body.setFillRule(Qt::WindingFill);
             body.addPath(polyline({{7.6, 7.2}, {9.4, 4.2}, {14.6, 4.2}, {16.4, 7.2}}, true));
             c.fill(body.simplified());
             // The lens is a cleared disc of radius 4.4 with a smaller one of 2.9 put back, which
             // leaves a ring 1.5 wide. The order matters, as the clearing would remove the inner
             // disc.
             c.clearFill(circle(12, 13.3, 4.4));
             c.fill(circle(12, 13.3, 2.9));
         }},
        {QStringLiteral("paintbrush.fill"),
         [](Canvas& c) {
             c.fill(polyline({{18.8, 2.6}, {21.4, 5.2}, {13, 14.4}, {9.6, 11}}, true));
             QPainterPath bristles(QPointF(9.2, 12.6));
             bristles.cubicTo(6.4, 12.8, 5.4, 15, 5.3, 17.2);
             bristles.cubicTo(5.2, 18.8, 4.4, 19.8, 2.8, 20.6);
             bristles.cubicTo(6.2, 21.8, 10.4, 21.4, 12, 18.8);
             bristles.cubicTo(13, 17.1, 12.6, 14.8, 11.4, 13.8);
             bristles.closeSubpath();
             c.fill(bristles);
         }},
        {QStringLiteral("graduationcap.fill"),
         [](Canvas& c) {
             c.fill(polyline({{12, 3.5}, {23, 9}, {12, 14.5}, {1, 9}}, true));
             // The upper edge runs parallel to the lower edge of the board, 0.4 below it: 11.8
             // against 11.4 at the side, 14.9 against 14.5 in the middle. Move both together or
             // the gap turns uneven.
             QPainterPath base(QPointF(5.8, 11.8));
             base.lineTo(5.8, 16.2);
             base.cubicTo(5.8, 18, 9, 19.6, 12, 19.6);
             base.cubicTo(15, 19.6, 18.2, 18, 18.2, 16.2);
             base.lineTo(18.2, 11.8);
             base.lineTo(12, 14.9);
             base.closeSubpath();
             c.fill(base);
             c.line(21, 9.6, 21, 15.4, 1.4);
         }},
        {QStringLiteral("briefcase.fill"),
         [](Canvas& c) {
             c.stroke(polyline({{8.8, 7}, {8.8, 4.8}, {15.2, 4.8}, {15.2, 7}}), 1.8);
             c.fill(roundedRect(2.5, 7, 21.5, 20.2, 2.4));
             // Reaches past the body on both sides, from 2 to 22 against 2.5 to 21.5, so the seam
             // divides it fully.
             QPainterPath seam(QPointF(2, 12.6));
             seam.lineTo(22, 12.6);
             c.clearStroke(seam, 1.2);
         }},
        {QStringLiteral("house.fill"),
         [](Canvas& c) {
             // The door is part of the outline, a notch from x = 9.4 to 14.6 up to y = 15, so it
             // needs no clearing step.
             QPainterPath house = polyline({{12, 2.8},
                                            {22.2, 11.6},
                                            {19.4, 11.6},
                                            {19.4, 20.6},
                                            {14.6, 20.6},
                                            {14.6, 15},
                                            {9.4, 15},
                                            {9.4, 20.6},
                                            {4.6, 20.6},
                                            {4.6, 11.6},
                                            {1.8, 11.6}},
                                           true);
             c.fill(house);
             // Rounds the corners, and at weight 1 narrows the door from 5.2 to 4.4, as the stroke
             // adds 0.4 on each side.
             c.stroke(house, 0.8);
         }},
        {QStringLiteral("airplane"),
         [](Canvas& c) {
             QPainterPath plane(QPointF(21.5, 12));
             plane.cubicTo(21.5, 11, 20.6, 10.5, 19.4, 10.5);
             // Follows the upper wing and tail, then comes back along the lower ones. Points pair
             // up as y and 24 - y, for example (9.2, 2.8) and (9.2, 21.2); change them in pairs to
             // keep the plane symmetric.
             for (const QPointF& p :
                  {QPointF(14.6, 10.5), QPointF(9.2, 2.8), QPointF(7, 2.8), QPointF(10.4, 10.5),
                   QPointF(5.4, 10.5), QPointF(3.8, 8), QPointF(2.4, 8), QPointF(3.4, 12),
                   QPointF(2.4, 16), QPointF(3.8, 16), QPointF(5.4, 13.5), QPointF(10.4, 13.5),
                   QPointF(7, 21.2), QPointF(9.2, 21.2), QPointF(14.6, 13.5), QPointF(19.4, 13.5)})
                 plane.lineTo(p);
             plane.cubicTo(20.6, 13.5, 21.5, 13, 21.5, 12);
             plane.closeSubpath();
             c.fill(plane);
         }},
        {QStringLiteral("figure.run"),
         [](Canvas& c) {
             c.fill(circle(15.2, 3.9, 2.2));
             // The limbs are separate strokes that share end points: the torso and both legs meet
             // at (11, 14), the arms cross the torso's top at (13.6, 8.2). Round caps hide the
             // joints as long as these points agree.
             c.stroke(polyline({{13.6, 8.2}, {11, 14}}), 2.4);
             c.stroke(polyline({{7.6, 10.6}, {10.4, 8}, {13.6, 8.2}, {16, 11.2}, {19.2, 11.8}}), 2);
             c.stroke(polyline({{11, 14}, {14.4, 16.4}, {13.2, 21.2}}), 2.2);
             c.stroke(polyline({{11, 14}, {8.6, 17.8}, {4.8, 17.8}}), 2.2);
         }},
        {QStringLiteral("music.note"),
         [](Canvas& c) {
             QPainterPath head;
             // The ellipse is built around the origin, so the rotation below tilts it in place
             // before the translation carries it to the foot of the stem.
             head.addEllipse(QPointF(0, 0), 3.8, 2.9);
             QTransform place;
             place.translate(8.6, 17.6);
             place.rotate(-20);
             c.fill(place.map(head));
             c.line(12, 17, 12, 3.6, 1.9);
             QPainterPath flag(QPointF(12, 3.4));
             flag.lineTo(12, 7.8);
             flag.cubicTo(14.6, 8, 17.2, 9, 17.6, 11.6);
             flag.cubicTo(19.4, 7.4, 15.8, 5.6, 12, 3.4);
             flag.closeSubpath();
             c.fill(flag);
         }},
        {QStringLiteral("sparkles"),
         [](Canvas& c) {
             c.fill(sparkle(10, 13.5, 8));
             c.fill(sparkle(18.5, 5.5, 3.6));
             c.fill(sparkle(19, 17.5, 2.6));
         }},
        {QStringLiteral("photo"),
         [](Canvas& c) {
             c.stroke(roundedRect(2.8, 4.6, 21.2, 19.4, 2.4), 1.7);
             c.stroke(polyline({{3.4, 17.2}, {9, 11.6}, {13, 15.6}, {15.6, 13}, {20.6, 17.6}}),
                      1.6);
             c.fill(circle(16, 8.8, 1.7));
         }},
        {QStringLiteral("photo.on.rectangle"),
         [](Canvas& c) {
             QPainter& p = c.painter();
             p.save();
             // The back picture may be painted anywhere in the box except in a rectangle somewhat
             // larger than the front frame. The right edge of that rectangle is at 19.2 and the
             // frame's at 17.6, so a gap stays visible between the two.
             QPainterPath visible;
             visible.addRect(QRectF(0, 0, kBox, kBox));
             QPainterPath front;
             front.addRect(QRectF(QPointF(0.5, 6.5), QPointF(19.2, 23)));
             p.setClipPath(visible.subtracted(front));
             c.stroke(roundedRect(6.2, 3, 21.6, 16.6, 2), 1.6);
             // Drops the clip before the front picture is drawn, which would otherwise be cut away
             // entirely.
             p.restore();
             c.stroke(roundedRect(2.4, 8.2, 17.6, 21.2, 2), 1.7);
             c.stroke(polyline({{3, 19.2}, {7.6, 14.6}, {10.8, 17.8}, {12.8, 15.8}, {17, 19.6}}),
                      1.5);
             c.fill(circle(13, 11.8, 1.4));
         }},
        {QStringLiteral("magnifyingglass"),
         [](Canvas& c) {
             c.stroke(circle(10.4, 10.4, 6.6), 2.0);
             // The handle starts at 15.4, just beyond the ring's diagonal point at about 15.1, so
             // the strokes overlap and leave no gap.
             c.line(15.4, 15.4, 20.6, 20.6, 2.6);
         }},
        {QStringLiteral("tag"),
         [](Canvas& c) {
             c.stroke(
                 polyline({{3.2, 3.4}, {11.4, 3.4}, {20.8, 12.8}, {12.8, 20.8}, {3.2, 11.4}}, true),
                 1.7);
             c.fill(circle(7.6, 7.8, 1.7));
         }},
        {QStringLiteral("calendar"),
         [](Canvas& c) {
             c.stroke(roundedRect(2.8, 4.6, 21.2, 20.8, 2.6), 1.7);
             c.fill(roundedRect(2.8, 4.6, 21.2, 9.4, 2.6));
             // Squares off the lower corners of the header, which the rounded rectangle above
             // leaves curved, so that it ends in a straight edge across the page.
             c.fill(QPainterPath(polyline({{2.8, 7}, {21.2, 7}, {21.2, 9.4}, {2.8, 9.4}}, true)));
             c.line(7.6, 2.6, 7.6, 5.4, 1.8);
             c.line(16.4, 2.6, 16.4, 5.4, 1.8);
             // Two rows of four days: x is 6.6, 10.2, 13.8 and 17.4, y is 13 and 17.
             for (int row = 0; row < 2; ++row) {
                 for (int column = 0; column < 4; ++column)
                     c.fill(circle(6.6 + column * 3.6, 13 + row * 4, 1.05));
             }
         }},
        {QStringLiteral("gearshape"),
         [](Canvas& c) {
             QPainterPath gear;
             const int teeth = 8;
             // Each tooth takes 45 degrees, so half is 22.5. Its foot points lie about 21.4
             // degrees either side of the centre at radius 7.4 and its top points about 10.1
             // degrees at 9.8, leaving a valley of 2.25 degrees to the next tooth.
             for (int i = 0; i < teeth; ++i) {
                 const qreal centre = i * 2 * std::numbers::pi / teeth;
                 const qreal half = std::numbers::pi / teeth;
                 const auto at = [](qreal radius, qreal angle) {
                     return QPointF(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
                 };
                 const QPointF points[] = {
                     at(7.4, centre - half * 0.95), at(9.8, centre - half * 0.45),
                     at(9.8, centre + half * 0.45), at(7.4, centre + half * 0.95)};
                 for (int k = 0; k < 4; ++k) {
                     // Only the very first point starts the path; the others extend it, so the
                     // teeth form one outline that can be closed.
                     if (i == 0 && k == 0)
                         gear.moveTo(points[k]);
                     else
                         gear.lineTo(points[k]);
                 }
             }
             gear.closeSubpath();
             c.stroke(gear, 1.6);
             c.stroke(circle(12, 12, 3.2), 1.6);
         }},
        {QStringLiteral("stop.fill"), [](Canvas& c) { c.fill(roundedRect(5, 5, 19, 19, 2.6)); }},
        {QStringLiteral("doc.text"),
         [](Canvas& c) {
             c.stroke(documentOutline(), 1.6);
             c.stroke(polyline({{13.6, 3}, {13.6, 8.2}, {18.8, 8.2}}), 1.4);
             c.line(9, 12.2, 16, 12.2, 1.5);
             c.line(9, 15.2, 16, 15.2, 1.5);
             c.line(9, 18.2, 13.4, 18.2, 1.5);
         }},
        {QStringLiteral("doc.richtext"),
         [](Canvas& c) {
             c.stroke(documentOutline(), 1.6);
             c.stroke(polyline({{13.6, 3}, {13.6, 8.2}, {18.8, 8.2}}), 1.4);
             c.fill(polyline({{8.6, 15.4}, {11, 12}, {12.8, 14.2}, {14, 13}, {16.4, 15.4}}, true));
             c.fill(circle(10, 9.6, 1.2));
             c.line(9, 18.4, 16, 18.4, 1.5);
         }},
        {QStringLiteral("doc.on.doc"),
         [](Canvas& c) {
             QPainter& p = c.painter();
             p.save();
             QPainterPath visible;
             visible.addRect(QRectF(0, 0, kBox, kBox));
             // Same method as in the stacked photos: the clip keeps the back page out of the front
             // page and a margin around it.
             QPainterPath front;
             front.addRect(QRectF(QPointF(2, 6), QPointF(17.4, 23)));
             p.setClipPath(visible.subtracted(front));
             c.stroke(roundedRect(8.6, 2.4, 20.8, 17.4, 2), 1.6);
             p.restore();
             c.stroke(roundedRect(3.6, 7.2, 15.8, 21.6, 2), 1.6);
         }},
        {QStringLiteral("text.quote"),
         [](Canvas& c) {
             for (qreal x : {4.4, 8.2}) {
                 c.fill(circle(x, 8.6, 1.7));
                 // The tail starts near the left side of the dot and curls up to the right, which
                 // makes a quotation mark; the loop places it twice, 3.8 units apart.
                 QPainterPath tail(QPointF(x - 1.6, 8.8));
                 tail.cubicTo(x - 1.6, 6.4, x - 0.4, 4.8, x + 1.2, 4.2);
                 c.stroke(tail, 1.2);
             }
             c.line(12.4, 7, 20.6, 7, 1.7);
             c.line(12.4, 11.6, 20.6, 11.6, 1.7);
             c.line(3.6, 16.6, 20.6, 16.6, 1.7);
             c.line(3.6, 20.8, 15, 20.8, 1.7);
         }},
        {QStringLiteral("bold"),
         [](Canvas& c) {
             QPainterPath b(QPointF(7, 4));
             b.lineTo(13, 4);
             b.cubicTo(15.9, 4, 17.3, 5.7, 17.3, 7.9);
             b.cubicTo(17.3, 10.1, 15.9, 11.8, 13, 11.8);
             b.lineTo(7, 11.8);
             // Three subpaths, upper bowl, lower bowl and stem, meet on the line x = 7. The letter
             // is stroked and not filled, so the insides of the bowls stay open.
             b.moveTo(7, 11.8);
             b.lineTo(14, 11.8);
             b.cubicTo(16.9, 11.8, 18.4, 13.7, 18.4, 15.9);
             b.cubicTo(18.4, 18.2, 16.9, 20, 14, 20);
             b.lineTo(7, 20);
             b.moveTo(7, 4);
             b.lineTo(7, 20);
             c.stroke(b, 2.8);
         }},
        {QStringLiteral("italic"),
         [](Canvas& c) {
             c.line(11, 4.2, 19, 4.2, 1.9);
             c.line(5, 19.8, 13, 19.8, 1.9);
             c.line(15.4, 4.2, 8.6, 19.8, 1.9);
         }},
        {QStringLiteral("strikethrough"),
         [](Canvas& c) {
             QPainterPath s(QPointF(17, 6.8));
             s.cubicTo(16, 5, 14.2, 4, 12, 4);
             s.cubicTo(9, 4, 7, 5.7, 7, 8);
             s.cubicTo(7, 10.4, 9.2, 11.3, 12, 12);
             s.cubicTo(14.8, 12.7, 17, 13.6, 17, 16);
             s.cubicTo(17, 18.4, 15, 20, 12, 20);
             s.cubicTo(9.6, 20, 7.8, 19, 6.8, 17.2);
             c.stroke(s, 1.9);
             c.line(3.5, 12, 20.5, 12, 1.7);
         }},
        {QStringLiteral("list.bullet"),
         [](Canvas& c) {
             for (qreal y : {6.0, 12.0, 18.0}) {
                 c.fill(circle(4.8, y, 1.6));
                 c.line(9.4, y, 20.6, y, 1.8);
             }
         }},
        {QStringLiteral("list.number"),
         [](Canvas& c) {
             const QStringList digits{QStringLiteral("1"), QStringLiteral("2"),
                                      QStringLiteral("3")};
             for (int i = 0; i < 3; ++i) {
                 const qreal y = 6 + i * 6;
                 // The baseline lies 2.7 below the line's middle, so the digit sits beside the
                 // line instead of on top of it. The rows at 6, 12 and 18 match the bullet list.
                 c.fill(textGlyph(digits[i], 7.5, QPointF(2.4, y + 2.7)));
                 c.line(9.4, y, 20.6, y, 1.8);
             }
         }},
        {QStringLiteral("link"),
         [](Canvas& c) {
             // The two links are laid out side by side, overlapping from x = 10.6 to 13.4, and
             // then turned about the centre. The negative angle is anticlockwise, so the chain
             // rises to the right.
             QTransform turn;
             turn.translate(12, 12);
             turn.rotate(-45);
             turn.translate(-12, -12);
             c.stroke(turn.map(roundedRect(2.6, 9, 13.4, 15, 3)), 1.9);
             c.stroke(turn.map(roundedRect(10.6, 9, 21.4, 15, 3)), 1.9);
         }},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"),
         [](Canvas& c) {
             c.stroke(polyline({{7.4, 6.6}, {2.6, 12}, {7.4, 17.4}}), 2);
             c.stroke(polyline({{16.6, 6.6}, {21.4, 12}, {16.6, 17.4}}), 2);
             c.line(14, 4.6, 10, 19.4, 1.9);
         }},
        {QStringLiteral("exclamationmark.triangle"),
         [](Canvas& c) {
             c.stroke(polyline({{12, 3.4}, {21.8, 20.2}, {2.2, 20.2}}, true), 1.7);
             c.line(12, 9.4, 12, 14.2, 2);
             c.fill(circle(12, 17.2, 1.2));
         }},
        {QStringLiteral("exclamationmark.bubble"),
         [](Canvas& c) {
             QPainterPath bubble = roundedRect(2.8, 3.4, 21.2, 16.4, 4.6);
             bubble.setFillRule(Qt::WindingFill);
             bubble.addPath(polyline({{6, 15}, {5, 21}, {11.4, 16.2}}, true));
             c.stroke(bubble.simplified(), 1.7);
             c.line(12, 6.6, 12, 10.8, 2);
             c.fill(circle(12, 13.4, 1.15));
         }},
        {QStringLiteral("bubble.left"),
         [](Canvas& c) {
             QPainterPath bubble = roundedRect(2.8, 3.6, 21.2, 16.4, 5);
             bubble.setFillRule(Qt::WindingFill);
             bubble.addPath(polyline({{6, 15}, {5, 21}, {11.4, 16.2}}, true));
             c.stroke(bubble.simplified(), 1.7);
         }},
        {QStringLiteral("brain.head.profile"),
         [](Canvas& c) {
             // The outline is left open between its first and last points, both at y = 21.4, so no
             // line closes off the neck.
             QPainterPath head(QPointF(7.6, 21.4));
             head.lineTo(7.6, 17.6);
             head.cubicTo(4.8, 16, 3.2, 13, 3.2, 10);
             head.cubicTo(3.2, 5.4, 6.8, 2.4, 11.4, 2.4);
             head.cubicTo(16.4, 2.4, 19.6, 5.8, 19.6, 10);
             head.lineTo(21.2, 13.6);
             head.lineTo(19.6, 14.2);
             head.lineTo(19.6, 17);
             head.cubicTo(19.6, 18, 18.8, 18.6, 17.8, 18.6);
             head.lineTo(15.2, 18.6);
             head.lineTo(15.2, 21.4);
             c.stroke(head, 1.6);
             QPainterPath brain(QPointF(8.4, 11.6));
             brain.cubicTo(7, 11.2, 7, 8.6, 8.8, 8.4);
             brain.cubicTo(9, 6.4, 11.6, 6, 12.4, 7.4);
             brain.cubicTo(13.8, 6.4, 16.2, 7.6, 15.4, 9.6);
             brain.cubicTo(16.8, 10.6, 15.8, 13, 14, 12.6);
             brain.cubicTo(13.2, 14, 10.6, 14, 10.2, 12.4);
             brain.cubicTo(9.6, 12.6, 8.8, 12.4, 8.4, 11.6);
             c.stroke(brain, 1.3);
         }},
        {QStringLiteral("heart.text.clipboard"),
         [](Canvas& c) {
             c.stroke(roundedRect(4.6, 4, 19.4, 21.4, 2.2), 1.6);
             c.fill(roundedRect(8.6, 2.2, 15.4, 5.8, 1.4));
             // Shrinks the 19 wide heart to about 6.5 and moves it down by 0.6. It then spans
             // roughly y = 10.2 to 15.9, clear of the text line at 17.8.
             c.fill(scaledAbout(heartPath(), 0.34, QPointF(12, 12.6)).translated(0, 0.6));
             c.line(8.4, 17.8, 15.6, 17.8, 1.4);
         }},
        {QStringLiteral("internaldrive"),
         [](Canvas& c) {
             c.stroke(roundedRect(2.4, 7.4, 21.6, 17.4, 2.6), 1.7);
             c.line(2.6, 13.2, 21.4, 13.2, 1.2);
             c.fill(circle(17.8, 15.3, 1.05));
             c.line(5.6, 15.3, 10.4, 15.3, 1.4);
         }},
        {QStringLiteral("cpu"),
         [](Canvas& c) {
             c.stroke(roundedRect(6.4, 6.4, 17.6, 17.6, 1.8), 1.6);
             c.fill(roundedRect(9.6, 9.6, 14.4, 14.4, 0.8));
             // The same three positions serve as x for the pins above and below and as y for those
             // left and right, which gives twelve pins in one loop.
             for (qreal at : {9.4, 12.0, 14.6}) {
                 c.line(at, 3, at, 6.2, 1.3);
                 c.line(at, 17.8, at, 21, 1.3);
                 c.line(3, at, 6.2, at, 1.3);
                 c.line(17.8, at, 21, at, 1.3);
             }
         }},
        {QStringLiteral("globe"),
         [](Canvas& c) {
             c.stroke(circle(12, 12, 9.2), 1.6);
             QPainterPath meridian;
             // The height equals the globe's radius of 9.2, so the meridian touches the outline at
             // both poles.
             meridian.addEllipse(QPointF(12, 12), 4, 9.2);
             c.stroke(meridian, 1.4);
             c.line(2.8, 12, 21.2, 12, 1.4);
             QPainterPath north(QPointF(4.6, 7.2));
             north.cubicTo(9, 8.6, 15, 8.6, 19.4, 7.2);
             QPainterPath south(QPointF(4.6, 16.8));
             south.cubicTo(9, 15.4, 15, 15.4, 19.4, 16.8);
             c.stroke(north, 1.3);
             c.stroke(south, 1.3);
         }},
        {QStringLiteral("moon.fill"),
         [](Canvas& c) { c.fill(circle(11.6, 12.4, 9).subtracted(circle(17.2, 7.4, 7.6))); }},
        {QStringLiteral("cloud.fill"), [](Canvas& c) { c.fill(cloudPath()); }},
        {QStringLiteral("icloud"), [](Canvas& c) { c.stroke(cloudPath(), 1.6); }},
        {QStringLiteral("checkmark.icloud.fill"),
         [](Canvas& c) { drawCloudCheckOrCross(c, true); }},
        {QStringLiteral("xmark.icloud.fill"), [](Canvas& c) { drawCloudCheckOrCross(c, false); }},
        {QStringLiteral("bolt.fill"),
         [](Canvas& c) {
             const QPainterPath bolt = polyline(
                 {{14.2, 1.8}, {4.6, 13.6}, {11.4, 13.6}, {9.8, 22.2}, {19.4, 10}, {12.6, 10}},
                 true);
             c.fill(bolt);
             // Softens the corners of the bolt; without it the tips end in sharp points.
             c.stroke(bolt, 0.8);
         }},
        {QStringLiteral("circle.dashed"),
         [](Canvas& c) {
             for (int i = 0; i < 12; ++i) {
                 QPainterPath arc;
                 const qreal start = i * 30 + 6;
                 // Moves to the start of the arc first; arcTo alone would draw a line there from
                 // the current position. The dashes cover 16 of every 30 degrees, but at weight 1
                 // the round caps add about 5 at each end, so the visible gaps are near 3.
                 arc.arcMoveTo(QRectF(2.8, 2.8, 18.4, 18.4), start);
                 arc.arcTo(QRectF(2.8, 2.8, 18.4, 18.4), start, 16);
                 c.stroke(arc, 1.7);
             }
         }},
        {QStringLiteral("ellipsis"),
         [](Canvas& c) {
             for (qreal x : {5.0, 12.0, 19.0})
                 c.fill(circle(x, 12, 1.9));
         }},
        {QStringLiteral("square.and.arrow.up"),
         [](Canvas& c) {
             // The box stays open at the top between x = 8.4 and 15.6, where the arrow's shaft
             // passes through.
             c.stroke(polyline({{8.4, 9}, {5.4, 9}, {5.4, 21}, {18.6, 21}, {18.6, 9}, {15.6, 9}}),
                      1.6);
             c.line(12, 14.6, 12, 2.8, 1.7);
             c.stroke(polyline({{8.2, 6.4}, {12, 2.6}, {15.8, 6.4}}), 1.7);
         }},
    };
    return drawings;
}

// "<base>.circle" and "<base>.circle.fill" are the base symbol inside a ring
// or knocked out of a disc.
struct Resolved {
    // Points into the static table and is not owned. Null means that the name is unknown.
    const Drawing* base = nullptr;
    enum class Frame { none, ring, disc } frame = Frame::none;
};

// An exact entry comes first, then the suffixes. "xmark.circle.fill" loses its last 12 characters
// and gives "xmark" in a disc; "plus.circle" gives "plus" in a ring. The suffix is stripped once,
// so "plus.circle.circle" is unknown, and so is a framed name whose base is not in the table.
Resolved resolve(const QString& name) {
    const QHash<QString, Drawing>& drawings = table();
    if (auto it = drawings.constFind(name); it != drawings.constEnd())
        return {&it.value(), Resolved::Frame::none};
    static const QString ringSuffix = QStringLiteral(".circle");
    static const QString discSuffix = QStringLiteral(".circle.fill");
    if (name.endsWith(discSuffix)) {
        if (auto it = drawings.constFind(name.chopped(discSuffix.size()));
            it != drawings.constEnd())
            return {&it.value(), Resolved::Frame::disc};
    } else if (name.endsWith(ringSuffix)) {
        if (auto it = drawings.constFind(name.chopped(ringSuffix.size()));
            it != drawings.constEnd())
            return {&it.value(), Resolved::Frame::ring};
    }
    return {};
}

// Takes the colour but not the weight. It changes the painter's pen and brush without restoring
// them, which suits drawSymbol() as it returns right afterwards.
void drawPlaceholder(QPainter& painter, const QColor& color) {
    painter.setPen(QPen(color, 1.6, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 3, 3);
}

void drawSymbol(QPainter& painter, const QString& name, const QColor& color, qreal weight) {
    const Resolved resolved = resolve(name);
    if (!resolved.base) {
        drawPlaceholder(painter, color);
        return;
    }
    Canvas canvas(painter, color, weight);
    // A plain symbol returns from inside the switch; ring and disc draw their frame and go on to
    // the reduced glyph below.
    switch (resolved.frame) {
    case Resolved::Frame::none:
        (*resolved.base)(canvas);
        return;
    case Resolved::Frame::ring:
        canvas.stroke(circle(12, 12, 10), 1.6);
        break;
    case Resolved::Frame::disc:
        // The disc must be filled before knockout is switched on, otherwise it would erase instead
        // of paint and leave nothing to cut the glyph from.
        canvas.fill(circle(12, 12, 10.6));
        canvas.setKnockout(true);
        break;
    }
    painter.save();
    // Shrinks about the box centre so that the glyph fits the frame: a cross reaching from 6 to 18
    // then spans 8.76 to 15.24.
    painter.translate(12, 12);
    painter.scale(0.54, 0.54);
    painter.translate(-12, -12);
    // Lines keep their weight inside the smaller glyph.
    Canvas inner(painter, color, weight * 1.35);
    // The inner canvas starts in normal mode, so the flag has to be handed over or the glyph would
    // vanish in a disc of the same colour. With the larger weight, a 2.1 line ends up 2.1 × 1.35 ×
    // 0.54, about 1.5 units wide.
    inner.setKnockout(canvas.knockout());
    (*resolved.base)(inner);
    painter.restore();
}

} // namespace

// Also accepts the framed forms, so "plus.circle" is known although knownNames() lists just the
// table's own names.
bool isKnown(const QString& name) {
    return resolve(name).base != nullptr;
}

QStringList knownNames() {
    QStringList names = table().keys();
    // Hash order is arbitrary; sorting gives callers a stable list.
    names.sort();
    return names;
}

QPixmap pixmap(const QString& name, const QColor& color, int pixelSize, qreal devicePixelRatio,
               qreal weight) {
    // Clamped before the key is built, so a size of 0 or below shares the entry of size 1, and a
    // ratio under 1 that of ratio 1.
    pixelSize = qMax(1, pixelSize);
    devicePixelRatio = qMax<qreal>(1, devicePixelRatio);
    // The key must contain everything that affects the pixels; a parameter left out would return
    // an image made for other values. Opaque red "plus" at size 20, ratio 2 and weight 1 gives
    // "sf:plus:ffff0000:20:2:1".
    const QString key = QStringLiteral("sf:%1:%2:%3:%4:%5")
                            .arg(name)
                            .arg(color.rgba(), 0, 16)
                            .arg(pixelSize)
                            .arg(devicePixelRatio)
                            .arg(weight);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    // Rounded up to whole device pixels: size 17 at ratio 1.25 is 21.25 and gives 22. The
    // painter's scale below uses this rounded side, so the box fills the image exactly.
    const int side = qCeil(pixelSize * devicePixelRatio);
    QPixmap result(side, side);
    result.fill(Qt::transparent);
    {
        // Lives in its own block so that painting has ended before the pixmap is cached and
        // returned.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / kBox, side / kBox);
        drawSymbol(painter, name, color, weight);
    }
    // Set after painting. A painter opened on a pixmap that already has a ratio would apply it
    // too, and the drawing would be scaled twice.
    result.setDevicePixelRatio(devicePixelRatio);
    // The cache has a size limit and may refuse or later drop the entry; the symbol is then simply
    // drawn again on the next request.
    QPixmapCache::insert(key, result);
    return result;
}

QPixmap pixmap(const QString& name, const QColor& color, int pixelSize) {
    // Without a GUI application object there is no screen to ask, so the ratio falls back to 1.
    const qreal ratio = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                            ? qGuiApp->devicePixelRatio()
                            : 1.0;
    return pixmap(name, color, pixelSize, ratio);
}

int pixelSizeForFont(double pointSize) {
    // A symbol is 1.2 times the font size, rounded to the nearest pixel: 17 gives 20.4 and so 20.
    // The result is at least 1, even for a size of zero or below.
    return qMax(1, int(std::lround(pointSize * 1.2)));
}

QPixmap pixmapForFont(const QString& name, const QColor& color, double pointSize, qreal weight) {
    const qreal ratio = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                            ? qGuiApp->devicePixelRatio()
                            : 1.0;
    return pixmap(name, color, pixelSizeForFont(pointSize), ratio, weight);
}

QIcon icon(const QString& name, const QColor& color) {
    QIcon icon;
    // Draws the symbol anew for each size instead of scaling one image, so lines stay sharp; QIcon
    // then picks the pixmap that suits the requested size.
    for (int size : {16, 20, 24, 32, 48, 64})
        icon.addPixmap(pixmap(name, color, size));
    return icon;
}

} // namespace SystemSymbols
