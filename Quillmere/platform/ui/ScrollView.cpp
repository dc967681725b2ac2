#include "platform/ui/ScrollView.h"

#include <QCoreApplication>
#include <QEvent>

ScrollView::ScrollView(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ScrollView::setContent(QWidget* content) {
    if (QWidget* old = widget())
        old->removeEventFilter(this);
    setWidget(content);
    content->installEventFilter(this);
}

// The content's layout has just been redone: have the area measure it again
// (layout requests are merged, so a burst costs one measure).
bool ScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    return QScrollArea::eventFilter(watched, event);
}
