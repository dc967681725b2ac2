/*
 * Takes layouts apart for a rebuild and sets up the grid of a navigation bar.
 */
#include "platform/ui/Layouts.h"

#include <QGridLayout>
#include <QLayout>
#include <QWidget>

namespace Layouts {

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            clear(child);
        }
        // takeAt() hands over the item. For a nested layout the item is the layout itself, so it
        // is emptied before this line deletes it.
        delete item;
    }
}

QGridLayout* navigationBar(QWidget* bar, QWidget* leading, QWidget* title, QWidget* trailing,
                           int leftMargin, int rightMargin) {
    auto* layout = new QGridLayout(bar);
    layout->setContentsMargins(leftMargin, 0, rightMargin, 0);
    if (leading)
        layout->addWidget(leading, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The title spans all three columns and shares their cells with the buttons, so their widths
    // do not shift it.
    layout->addWidget(title, 0, 0, 1, 3, Qt::AlignCenter);
    if (trailing)
        layout->addWidget(trailing, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    layout->setColumnStretch(1, 1);
    return layout;
}

} // namespace Layouts
