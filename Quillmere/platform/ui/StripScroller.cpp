#include "platform/ui/StripScroller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/ui/WidgetTree.h"

namespace {

constexpr int kPixelsPerWheelNotch = 48;

} // namespace

StripScroller* StripScroller::install(QScrollArea* strip, bool verticalWheel) {
    return new StripScroller(strip, verticalWheel);
}

StripScroller::StripScroller(QScrollArea* strip, bool verticalWheel)
    : QObject(strip), m_strip(strip), m_verticalWheel(verticalWheel) {
    WidgetTree::installEventFilter(strip->viewport(), this);
}

bool StripScroller::scrollBy(int pixels) {
    QScrollBar* bar = m_strip->horizontalScrollBar();
    const int before = bar->value();
    bar->setValue(before + pixels);
    return bar->value() != before;
}

bool StripScroller::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        // Chips and thumbnails come and go; every new one is watched too.
        WidgetTree::installEventFilter(static_cast<QChildEvent*>(event)->child(), this);
        break;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!m_verticalWheel || wheel->angleDelta().x() != 0 || wheel->angleDelta().y() == 0)
            break; // a sideways wheel already scrolls the strip
        const QPoint pixels = wheel->pixelDelta();
        const int step =
            !pixels.isNull() ? -pixels.y() : -wheel->angleDelta().y() * kPixelsPerWheelNotch / 120;
        // At the strip's end the wheel goes on to scroll the page.
        return scrollBy(step);
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressed = watched;
            m_pressPosition = mouse->globalPosition().toPoint();
            m_pressValue = m_strip->horizontalScrollBar()->value();
            m_dragging = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || !m_pressed)
            break;
        const int dx = mouse->globalPosition().toPoint().x() - m_pressPosition.x();
        if (!m_dragging) {
            if (std::abs(dx) < QApplication::startDragDistance() ||
                m_strip->horizontalScrollBar()->maximum() == 0)
                break;
            m_dragging = true;
            // What was pressed is not clicked when the drag ends.
            if (auto* button = qobject_cast<QAbstractButton*>(m_pressed.data()))
                button->setDown(false);
        }
        m_strip->horizontalScrollBar()->setValue(m_pressValue - dx);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const bool wasDragging = m_dragging;
        m_dragging = false;
        m_pressed = nullptr;
        // A button lets go by itself (it is no longer down); anything else
        // that reacts to a release does not see the end of a drag.
        if (wasDragging && !qobject_cast<QAbstractButton*>(watched))
            return true;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
