/*
 * Pairs each left press with its release and reports a tap when the pair qualifies. Whether the
 * press landed on a control is decided at the press and kept in m_candidate; the release then adds
 * the distance check. Events are passed on, so the widgets still react to them.
 */
#include "platform/ui/TapWatcher.h"

#include <QMouseEvent>
#include <QWidget>

#include "platform/ui/WidgetTree.h"

TapWatcher::TapWatcher(QWidget* area, int slop) : QObject(area), m_area(area), m_slop(slop) {
    WidgetTree::installEventFilter(area, this);
}

bool TapWatcher::insideAControl(QObject* watched) const {
    // The climb stops before the area itself, so a label inside a button counts as the button,
    // while an area that is a control can still be tapped.
    for (QObject* object = watched; object && object != m_area; object = object->parent()) {
        if (WidgetTree::isControl(object))
            return true;
    }
    return false;
}

bool TapWatcher::eventFilter(QObject* watched, QEvent* event) {
    WidgetTree::coverAddedChild(event, this);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // A press nobody takes travels up to the parents: the first widget
        // that sees it is the one under the pointer.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || m_pressed)
            break;
        m_pressed = true;
        m_candidate = !insideAControl(watched);
        m_origin = mouse->globalPosition().toPoint();
        if (m_candidate)
            emit pressed();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_pressed)
            break;
        // Cleared at the first sight of the release, so the same event travelling up to the
        // parents cannot emit a second tap.
        m_pressed = false;
        const QPoint moved = mouse->globalPosition().toPoint() - m_origin;
        // Horizontal and vertical moves are added: with the default slop, 5 and 3 still tap, 5 and
        // 4 do not.
        if (m_candidate && moved.manhattanLength() <= m_slop)
            emit tapped();
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
