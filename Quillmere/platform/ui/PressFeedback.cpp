/*
 * Turns the mouse events of a widget and its descendants into one pressed flag and a spring-driven
 * scale. The event filter decides when a press starts and ends, and setPressed alone changes the
 * flag and starts the animation. Each animated value is stored in m_scale and then emitted. Events
 * are only observed, so the widgets still receive them.
 */
#include "platform/ui/PressFeedback.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QLineF>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include "platform/ui/WidgetTree.h"

namespace {

bool isControl(QObject* object) {
    if (qobject_cast<QAbstractButton*>(object) || qobject_cast<QScrollBar*>(object) ||
        qobject_cast<QPlainTextEdit*>(object) || qobject_cast<QMenu*>(object))
        return true;
    // An editor's mouse events arrive at its viewport, a child widget, so the parent has to be
    // checked as well.
    return object->parent() && qobject_cast<QPlainTextEdit*>(object->parent());
}

} // namespace

PressFeedback::PressFeedback(QWidget* widget, Options options)
    : QObject(widget), m_options(options) {
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(m_options.longPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] { setPressed(false); });
    m_animation = new SpringAnimation(m_options.spring, this);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        emit scaleChanged(m_scale);
    });
    WidgetTree::installEventFilter(widget, this);
}

void PressFeedback::setPressed(bool pressed) {
    if (!pressed)
        m_longPress->stop();
    if (m_pressed == pressed)
        return;
    m_pressed = pressed;
    // Starts from the current scale, so a release in mid-spring, say at 0.99, turns back from
    // there without a jump.
    m_animation->animateTo(m_scale, pressed ? m_options.pressedScale : 1.0);
}

bool PressFeedback::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        WidgetTree::installEventFilter(static_cast<QChildEvent*>(event)->child(), this);
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // An ignored press travels on to the parents and reaches this filter again; the m_pressed
        // check keeps the first origin and timer.
        if (mouse->button() == Qt::LeftButton && !isControl(watched) && !m_pressed) {
            m_origin = mouse->globalPosition().toPoint();
            setPressed(true);
            m_longPress->start();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Global positions keep the distance independent of which child reports the move. With the
        // default slop, a move of 6 across and 8 down measures exactly 10 and keeps the press.
        if (m_pressed &&
            QLineF(mouse->globalPosition(), QPointF(m_origin)).length() > m_options.slop)
            setPressed(false);
        break;
    }
    case QEvent::MouseButtonRelease:
        setPressed(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
