/*
 * Paints the notebook cards as a strip and turns mouse input into signals. Where the strip stands
 * comes from two numbers, m_visualIndex and m_visualDrag, which the spring animations, a jump or a
 * running drag set before asking for a repaint. geometry() turns them into a card's frame, look
 * and transform, and painting and hit testing both go through it, so a press is tested against
 * what is drawn. The view does not watch the carousel state: after a change there,
 * animateToState() or jumpToState() has to be called.
 */
#include "notebooks/ui/NotebookCarouselView.h"

#include <cmath>
#include <limits>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "notebooks/NotebookCarouselState.h"
#include "platform/style/Spring.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "theme/HexColor.h"

namespace {

constexpr double kCardPadding = 22;
constexpr double kContentSpacing = 14;
constexpr double kCornerRadius = 16;
constexpr double kRowSpacing = 8;
// Buttons answer a little beyond their drawn symbol.
constexpr double kButtonSlop = 4;
// Both animations use this one spring, so the index part and the drag part of a movement run with
// the same character.
const Spring kCarouselSpring{0.4, 0.8};

double lerp(double from, double to, double t) {
    return from + (to - from) * t;
}

QFont countFont() {
    return Fonts::system(28, QFont::Bold, FontDesign::rounded);
}

} // namespace

NotebookCarouselView::NotebookCarouselView(NotebookCarouselState* state, QWidget* parent)
    : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("carousel"));
    setFixedHeight(int(NotebookCarouselState::kAreaHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_indexAnimation = new SpringAnimation(kCarouselSpring, this);
    connect(m_indexAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) {
                m_visualIndex = value.toDouble();
                update();
            });
    m_dragAnimation = new SpringAnimation(kCarouselSpring, this);
    connect(m_dragAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_visualDrag = value.toDouble();
        update();
    });
    // Takes the first position from the state without any motion, so the state must exist before
    // the view does.
    jumpToState();
}

QSize NotebookCarouselView::sizeHint() const {
    return QSize(390, int(NotebookCarouselState::kAreaHeight));
}

// Replaces what the cards show but leaves the strip where it is; a changed number of cards or a
// changed index needs a move to the state as well.
void NotebookCarouselView::setCards(const QList<Card>& cards) {
    m_cards = cards;
    update();
}

// Both springs start from the values drawn now, not from the last target, so a movement
// interrupted halfway goes on from there without a jump.
void NotebookCarouselView::animateToState() {
    m_indexAnimation->animateTo(m_visualIndex, double(m_state->currentIndex()));
    m_dragAnimation->animateTo(m_visualDrag, m_state->dragOffset());
}

void NotebookCarouselView::jumpToState() {
    // The springs stop first; otherwise their next value would overwrite the position set below.
    m_indexAnimation->stop();
    m_dragAnimation->stop();
    m_visualIndex = m_state->currentIndex();
    m_visualDrag = m_state->dragOffset();
    update();
}

void NotebookCarouselView::finishAnimations() {
    jumpToState();
}

// The look follows the distance from m_visualIndex: with it at 1.25, card 1 has nearness 0.75,
// card 2 has 0.25 and card 3 is clamped to 0, the plain side look. m_visualDrag shifts the frame
// but does not enter the nearness.
NotebookCarouselView::Geometry NotebookCarouselView::geometry(int index) const {
    const double areaWidth = width();
    const double strip = NotebookCarouselState::stripOffset(areaWidth, m_visualIndex, m_visualDrag);
    const QRectF frame = NotebookCarouselState::cardFrame(areaWidth, index, strip);
    // Between two positions a card's look moves with the strip.
    const double nearness = std::clamp(1 - std::abs(index - m_visualIndex), 0.0, 1.0);
    const auto side = NotebookCarouselState::appearance(false);
    const auto centre = NotebookCarouselState::appearance(true);
    Geometry g{frame,
               lerp(side.scale, centre.scale, nearness),
               lerp(side.opacity, centre.opacity, nearness),
               lerp(side.shadowOpacity, centre.shadowOpacity, nearness),
               lerp(side.shadowRadius, centre.shadowRadius, nearness),
               lerp(side.shadowOffsetY, centre.shadowOffsetY, nearness),
               {}};
    // Qt applies these steps to a point in reverse order: the card's middle moves to the origin,
    // is scaled there, then goes to the frame's centre. The card thus shrinks around its middle: a
    // 200 by 300 card at scale 0.9 has its corner 90 left of and 135 above the centre, instead of
    // 100 and 150.
    QTransform transform;
    transform.translate(frame.center().x(), frame.center().y());
    transform.scale(g.scale, g.scale);
    transform.translate(-frame.width() / 2, -frame.height() / 2);
    g.transform = transform;
    return g;
}

QRectF NotebookCarouselView::cardRect(int index) const {
    const Geometry g = geometry(index);
    return g.transform.mapRect(QRectF(QPointF(0, 0), g.frame.size()));
}

// Lays the buttons out from the right edge of the unscaled card, delete outermost. With a card 300
// wide and a symbol side of 20, right is 278, delete starts at 258 and edit at 230. The row is as
// high as the taller of date text and symbol, and the symbol is centred in it.
QRectF NotebookCarouselView::buttonRectInCard(int button) const {
    const double cardWidth = NotebookCarouselState::cardWidth(width());
    const double side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::subheadline));
    const double rowHeight =
        std::max(QFontMetricsF(Fonts::font(TextStyle::caption2)).height(), side);
    const double bottom = NotebookCarouselState::kCardHeight - kCardPadding;
    const double right = cardWidth - kCardPadding;
    const double top = bottom - rowHeight + (rowHeight - side) / 2;
    const double x = button == 1 ? right - side : right - side - kRowSpacing - side;
    return QRectF(x, top, side, side);
}

QRectF NotebookCarouselView::editButtonRect(int index) const {
    return geometry(index).transform.mapRect(buttonRectInCard(0));
}

QRectF NotebookCarouselView::deleteButtonRect(int index) const {
    return geometry(index).transform.mapRect(buttonRectInCard(1));
}

void NotebookCarouselView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < m_cards.size(); ++i) {
        const Geometry g = geometry(i);
        // Cards beyond the edges (with room for their shadow) are not drawn.
        if (g.frame.right() < -40 || g.frame.left() > width() + 40)
            continue;
        paintCard(painter, i, g);
    }
}

void NotebookCarouselView::paintCard(QPainter& painter, int index, const Geometry& g) const {
    const Card& card = m_cards[index];
    const QSizeF size = g.frame.size();
    painter.save();
    // Combined with the painter's own transform, so everything below is laid out in unscaled card
    // coordinates. The save() above and the restore() at the end keep this transform and opacity
    // from reaching the next card.
    painter.setTransform(g.transform, true);
    painter.setOpacity(g.opacity);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), size), kCornerRadius, kCornerRadius);
    Painting::drawShadow(painter, shape, QColor(0, 0, 0, int(std::lround(g.shadowOpacity * 255))),
                         g.shadowRadius, QPointF(0, g.shadowOffsetY));
    QLinearGradient paper(QPointF(0, 0), QPointF(size.width(), size.height()));
    paper.setColorAt(0, Painting::grey(0.97));
    paper.setColorAt(1, Painting::grey(0.92));
    painter.fillPath(shape, paper);

    const QRectF inner(kCardPadding, kCardPadding, size.width() - 2 * kCardPadding,
                       size.height() - 2 * kCardPadding);
    const QColor notebookColor = colorFromHex(card.colorHex);
    // Symbols are requested at the device's pixel ratio to stay sharp on dense screens.
    const qreal ratio = painter.device()->devicePixelRatioF();

    // Top row: the symbol, and the number of entries large and faint.
    const QFont count = countFont();
    const QFontMetricsF countMetrics(count);
    const double symbolSide = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::body));
    // The taller of symbol and number sets the row height, and both are centred in it.
    const double topHeight = std::max(symbolSide, countMetrics.height());
    painter.drawPixmap(QPointF(inner.left(), inner.top() + (topHeight - symbolSide) / 2),
                       SystemSymbols::pixmap(card.icon, notebookColor, int(symbolSide), ratio));
    painter.setFont(count);
    painter.setPen(Painting::withOpacity(notebookColor, 0.2));
    painter.drawText(QRectF(inner.left(), inner.top(), inner.width(), topHeight),
                     Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     QLocale().toString(qlonglong(card.entryCount)));

    // From the bottom up: the date and the two buttons, the preview, the name.
    const QFont dateFont = Fonts::font(TextStyle::caption2);
    const QRectF edit = buttonRectInCard(0);
    const QRectF remove = buttonRectInCard(1);
    // Must match the row height in buttonRectInCard(), or the date would no longer line up with
    // the buttons.
    const double rowHeight = std::max(QFontMetricsF(dateFont).height(), edit.height());
    const double rowTop = inner.bottom() - rowHeight;
    painter.setFont(dateFont);
    painter.setPen(Painting::grey(0.5));
    painter.drawText(
        QRectF(inner.left(), rowTop, edit.left() - kRowSpacing - inner.left(), rowHeight),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, card.date);
    const QColor buttonColor = Painting::grey(0.4);
    painter.drawPixmap(edit.topLeft(),
                       SystemSymbols::pixmap(QStringLiteral("pencil.circle"), buttonColor,
                                             int(edit.width()), ratio));
    painter.drawPixmap(remove.topLeft(),
                       SystemSymbols::pixmap(QStringLiteral("trash.circle"), buttonColor,
                                             int(remove.width()), ratio));

    const QFont previewFont = Fonts::font(TextStyle::caption);
    // The placeholder stands for a missing preview only; an entry whose preview is an empty string
    // still counts as a preview.
    const QString previewText = card.preview.value_or(QStringLiteral("暂无日志"));
    const QColor previewColor = card.preview ? Painting::grey(0.45) : Painting::grey(0.6);
    const int previewLines = card.preview ? 2 : 0;
    const double previewHeight =
        Painting::textHeight(previewText, previewFont, inner.width(), previewLines);
    // Heights are stacked upwards from the date row: with rowTop at 250 and a preview 30 high, the
    // preview starts at 206 and a name 20 high at 172. A longer name therefore grows upwards and
    // never pushes the preview down.
    const double previewTop = rowTop - kContentSpacing - previewHeight;
    Painting::drawText(painter, QRectF(inner.left(), previewTop, inner.width(), previewHeight),
                       previewText, previewFont, previewColor, previewLines);

    const QFont nameFont = Fonts::font(TextStyle::headline);
    const double nameHeight = Painting::textHeight(card.name, nameFont, inner.width(), 2);
    const double nameTop = previewTop - kContentSpacing - nameHeight;
    Painting::drawText(painter, QRectF(inner.left(), nameTop, inner.width(), nameHeight), card.name,
                       nameFont, Painting::grey(0.15), 2);
    painter.restore();
}

void NotebookCarouselView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A set position means a left press is in progress; moves and releases without one are
    // ignored.
    m_pressPosition = event->position();
    m_dragging = false;
}

void NotebookCarouselView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressPosition)
        return;
    // Distance in any direction starts a drag, but only the horizontal part moves the strip: 3
    // across and 4 down count as 5 towards the threshold and shift it by 3. Once begun, the drag
    // lasts until release, so coming back to the start does not make it a tap.
    const QPointF moved = event->position() - *m_pressPosition;
    if (!m_dragging &&
        std::hypot(moved.x(), moved.y()) >= NotebookCarouselState::kDragMinimumDistance) {
        m_dragging = true;
        // A spring still running from an earlier movement would fight the pointer over
        // m_visualDrag.
        m_dragAnimation->stop();
    }
    if (m_dragging) {
        m_state->dragChanged(moved.x());
        m_visualDrag = moved.x();
        update();
    }
}

void NotebookCarouselView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressPosition)
        return;
    const QPointF press = *m_pressPosition;
    m_pressPosition.reset();
    if (m_dragging) {
        m_dragging = false;
        // Neither the state nor m_visualDrag is reset here: the strip stays where the drag left it
        // until the view is told to move to the state.
        emit dragEnded(event->position().x() - press.x());
        return;
    }
    // A tap: the buttons of any card first, then the card itself; the front
    // card wins where two overlap.
    for (int i = 0; i < m_cards.size(); ++i) {
        // The margin is added after scaling, so it stays 4 on smaller cards too. There the margins
        // of both buttons can overlap in the gap, and edit wins because it is tested first.
        const double slop = kButtonSlop;
        if (editButtonRect(i).adjusted(-slop, -slop, slop, slop).contains(press)) {
            emit editTapped(i);
            return;
        }
        if (deleteButtonRect(i).adjusted(-slop, -slop, slop, slop).contains(press)) {
            emit deleteTapped(i);
            return;
        }
    }
    int hit = -1;
    double bestNearness = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < m_cards.size(); ++i) {
        if (!cardRect(i).contains(press))
            continue;
        // Zero for a card exactly at the visual index and lower the further away it is. The strict
        // comparison keeps the earlier card on a tie: at 1.5, cards 1 and 2 both give -0.5 and
        // card 1 is tapped.
        const double nearness = -std::abs(i - m_visualIndex);
        if (nearness > bestNearness) {
            bestNearness = nearness;
            hit = i;
        }
    }
    if (hit >= 0)
        emit cardTapped(hit);
}
