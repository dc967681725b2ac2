/*
 * Turns a change of a yes/no state into a timed run of a number between 0 and 1, asking the target
 * to repaint at each step.
 */
#include "platform/ui/grouped/SelectionFade.h"

#include <QWidget>

SelectionFade::SelectionFade(int durationMs, bool selected, QObject* parent)
    : QObject(parent), m_selected(selected), m_value(selected ? 1 : 0) {
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_value = value.toDouble();
        if (m_target)
            m_target->update();
    });
}

void SelectionFade::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_animation.stop();
    // Starting from the current value avoids a jump: deselected at 0.4, it runs from 0.4 down to
    // 0.
    m_animation.setStartValue(m_value);
    m_animation.setEndValue(selected ? 1.0 : 0.0);
    m_animation.start();
}
