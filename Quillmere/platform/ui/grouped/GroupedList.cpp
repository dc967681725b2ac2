#include "platform/ui/grouped/GroupedList.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/style/SystemColors.h"

GroupedList::GroupedList(const QList<QWidget*>& sections, QWidget* parent) : QScrollArea(parent) {
    // The content is whole before the list takes it, so the list knows its
    // height (and shows its indicator) from the start.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 28);
    column->setSpacing(26);
    for (QWidget* section : sections)
        column->addWidget(section);
    column->addStretch(1);

    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A thin indicator over the list instead of a desktop scroll bar.
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 7px; margin: 2px 1px; }"
        "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 70); border-radius: 2px;"
        " min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    setWidget(content);
    QPalette background = palette();
    background.setColor(QPalette::Window, SystemColors::groupedBackground(false));
    setPalette(background);
    viewport()->setPalette(background);
    content->setPalette(background);
    content->setAutoFillBackground(true);
}
