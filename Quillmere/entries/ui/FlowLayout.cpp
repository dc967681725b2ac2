/*
 * Adapts FlowArrangement, which computes the positions, to Qt's layout protocol. The size queries
 * and setGeometry feed it the same visible items and spacing, so the height promised for a width
 * matches the placement made at that width. Items are kept in insertion order, and the layout owns
 * them until takeAt hands them out.
 */
#include "entries/ui/FlowLayout.h"

#include <cmath>

#include <QWidget>

#include "entries/FlowArrangement.h"

FlowLayout::FlowLayout(double spacing, QWidget* parent) : QLayout(parent), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves its items to the subclass. takeAt returns null once the list is empty, which ends
// the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

int FlowLayout::count() const {
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    // value() gives null for an index out of range, which Qt relies on when it walks a layout
    // until no item is left.
    return m_items.value(index);
}

// The caller owns the returned item. The range check is needed because QList::takeAt requires a
// valid index.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

// Makes Qt ask heightForWidth, since a narrower width can need more rows.
bool FlowLayout::hasHeightForWidth() const {
    return true;
}

QList<QLayoutItem*> FlowLayout::visibleItems() const {
    // Hidden widgets take no place.
    QList<QLayoutItem*> visible;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            visible.append(item);
    }
    return visible;
}

// Same order as visibleItems(), so index i means the same item in both lists.
QList<QSizeF> FlowLayout::itemSizes() const {
    QList<QSizeF> sizes;
    for (QLayoutItem* item : visibleItems())
        sizes.append(QSizeF(item->sizeHint()));
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const FlowArrangement arrangement =
        FlowArrangement::arrange(itemSizes(), width - margins.left() - margins.right(), m_spacing);
    // Rounded up so a fraction is not cut off: a content height of 57.2 gives 58, plus the
    // margins.
    return int(std::ceil(arrangement.size.height())) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const {
    // Laid out at the width the layout has now; one line before it has any.
    const QMargins margins = contentsMargins();
    const double width = geometry().width() > 0
                             ? geometry().width() - margins.left() - margins.right()
                             : std::numeric_limits<double>::infinity();
    const FlowArrangement arrangement = FlowArrangement::arrange(itemSizes(), width, m_spacing);
    return QSize(int(std::ceil(arrangement.size.width())) + margins.left() + margins.right(),
                 int(std::ceil(arrangement.size.height())) + margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const {
    // Never forces its container wider: a wide first item runs past the edge.
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    // The base class stores the rectangle that sizeHint() later reads through geometry().
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem*> items = visibleItems();
    const QList<QSizeF> sizes = itemSizes();
    const FlowArrangement arrangement = FlowArrangement::arrange(sizes, area.width(), m_spacing);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QPointF point = arrangement.points[i];
        // Points are relative to the area inside the margins: with area.x() 8, a point at x 40.6
        // is placed at 8 + 41 = 49.
        items[i]->setGeometry(QRect(
            QPoint(area.x() + int(std::lround(point.x())), area.y() + int(std::lround(point.y()))),
            sizes[i].toSize()));
    }
}
