/*
 * Computes the motion of a damped spring in closed form and plays it through QVariantAnimation.
 * The animation runs linearly in time, and interpolated() turns its progress back into seconds and
 * asks Spring::value() for the position. The duration comes from the same spring, so the two must
 * change together, as setSpring() does.
 */
#include "platform/style/Spring.h"

#include <cmath>
#include <numbers>

#include <QPointF>

namespace {
constexpr double kSettleTolerance = 0.001;
}

double Spring::value(double seconds) const {
    if (seconds <= 0)
        return 0;
    // The floor avoids a division by zero; a response of 0.55 gives about 11.42 radians per
    // second.
    const double omega = 2 * std::numbers::pi / std::max(response, 0.01);
    const double zeta = std::max(dampingFraction, 0.0);
    if (zeta < 1) {
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double envelope = std::exp(-zeta * omega * seconds);
        return 1 - envelope * (std::cos(omegaD * seconds) +
                               zeta * omega / omegaD * std::sin(omegaD * seconds));
    }
    // Needs its own case, as the other two formulas would divide by zero here.
    if (zeta == 1)
        return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
    // Overdamped: two real roots.
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + root;
    const double r2 = -zeta * omega - root;
    // The constants add up to -1, so the motion starts at 0, and c1·r1 + c2·r2 = 0 makes it start
    // at rest.
    const double c2 = r1 / (r2 - r1);
    const double c1 = -1 - c2;
    return 1 + c1 * std::exp(r1 * seconds) + c2 * std::exp(r2 * seconds);
}

double Spring::settlingSeconds() const {
    const double omega = 2 * std::numbers::pi / std::max(response, 0.01);
    // With no damping the motion would never settle, so a higher floor than in value() applies.
    const double zeta = std::max(dampingFraction, 0.05);
    if (zeta < 1) {
        // The oscillation stays inside amplitude · e^(-zeta·omega·t).
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double ratio = zeta * omega / omegaD;
        const double amplitude = std::sqrt(1 + ratio * ratio);
        // Solves amplitude · e^(-zeta·omega·t) = 0.001 for t; the default spring gives about 0.79
        // s.
        return std::log(amplitude / kSettleTolerance) / (zeta * omega);
    }
    // Critically damped and overdamped springs approach without crossing.
    double seconds = 0;
    // Searches in steps of 1 ms and gives up at 10 s.
    while (1 - value(seconds) > kSettleTolerance && seconds < 10)
        seconds += 0.001;
    return seconds;
}

int Spring::durationMs() const {
    return std::max(1, int(std::lround(settlingSeconds() * 1000)));
}

QEasingCurve easeOutCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

SpringAnimation::SpringAnimation(Spring spring, QObject* parent)
    : QVariantAnimation(parent), m_spring(spring) {
    setEasingCurve(QEasingCurve::Linear);
    setDuration(m_spring.durationMs());
}

void SpringAnimation::setSpring(Spring spring) {
    m_spring = spring;
    setDuration(m_spring.durationMs());
}

void SpringAnimation::animateTo(const QVariant& from, const QVariant& to) {
    // Must be read before stop(), after which the state is no longer Running.
    const QVariant origin = state() == Running ? currentValue() : from;
    stop();
    setStartValue(origin);
    setEndValue(to);
    start();
}

QVariant SpringAnimation::interpolated(const QVariant& from, const QVariant& to,
                                       qreal progress) const {
    // The spring is still slightly off at the end, so the exact target is returned.
    if (progress >= 1)
        return to;
    const double seconds = progress * duration() / 1000.0;
    return QVariantAnimation::interpolated(from, to, m_spring.value(seconds));
}
