#include "platform/ui/PressFeedback.h"

#include <QLineF>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "platform/ui/WidgetTree.h"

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
    m_animation->animateTo(m_scale, pressed ? m_options.pressedScale : 1.0);
}

bool PressFeedback::eventFilter(QObject* watched, QEvent* event) {
    WidgetTree::coverAddedChild(event, this);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !WidgetTree::isControl(watched) && !m_pressed) {
            m_origin = mouse->globalPosition().toPoint();
            setPressed(true);
            m_longPress->start();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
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
