/*
 * Stacks rows without gaps and paints the rounded ground and the hairlines beneath them. As
 * children are drawn over their parent, a row that fills its own background also covers the
 * hairline at its top.
 */
#include "platform/ui/grouped/SectionCard.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/style/SystemColors.h"
#include "platform/ui/grouped/GroupedList.h"

SectionCard::SectionCard(QWidget* parent) : QWidget(parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void SectionCard::addRow(QWidget* row) {
    row->setParent(this);
    m_layout->addWidget(row);
    m_rows.append(row);
}

void SectionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, SystemColors::secondaryGroupedBackground(false));
    // Smoothing is only for the round corners; the hairlines are to stay sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    bool first = true;
    for (const QWidget* row : std::as_const(m_rows)) {
        // Hidden rows leave `first` alone, so the first row that shows has no line above it.
        if (row->isHidden())
            continue;
        if (!first)
            painter.fillRect(
                QRect(GroupedList::kRowInset, row->y(), width() - GroupedList::kRowInset, 1),
                SystemColors::separator(false));
        first = false;
    }
}
