/*
 * Times a one-off entrance: start() waits out the delay, run() drives an animation, and
 * setProgress() stores each value before announcing it.
 */
#include "platform/ui/EntranceMotion.h"

#include <QTimer>
#include <QVariantAnimation>

EntranceMotion::EntranceMotion(int durationMs, QEasingCurve curve, QObject* parent)
    : QObject(parent), m_durationMs(durationMs), m_curve(curve) {}

void EntranceMotion::start(int delayMs) {
    // The flag is set before the delay, so a second call is ignored even while the first is still
    // waiting.
    if (m_started)
        return;
    m_started = true;
    QTimer::singleShot(delayMs, this, &EntranceMotion::run);
}

void EntranceMotion::run() {
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(m_durationMs);
    animation->setEasingCurve(m_curve);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toDouble()); });
    // Ends on exactly 1, whatever value the curve gave last.
    connect(animation, &QVariantAnimation::finished, this, [this] { setProgress(1); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void EntranceMotion::setProgress(double progress) {
    m_progress = progress;
    emit progressChanged(progress);
}
