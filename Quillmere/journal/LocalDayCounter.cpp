/*
 * Turns UTC instants into Julian day numbers by adding the zone's offset and dividing by the
 * length of a day. julianDay() reuses the offset of the last lookup while the instant lies in its
 * stretch, and otherwise calls lookUp() first, so instants close together in time cost the fewest
 * lookups.
 */
#include "journal/LocalDayCounter.h"

#include <limits>

#include <QDateTime>

namespace {

constexpr qint64 kMsecsPerDay = 86'400'000;
constexpr qint64 kJulianDayOfEpoch = 2'440'588; // 1970-01-01

// Rounds down where C++ division rounds toward zero. One millisecond before 1970 gives quotient 0
// with remainder -1, hence -1, and so 1969-12-31 rather than 1970-01-01.
qint64 floorDivide(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

LocalDayCounter::LocalDayCounter(const QTimeZone& zone)
    : m_zone(zone), m_hasTransitions(zone.isValid() && zone.hasTransitions()) {}

void LocalDayCounter::lookUp(qint64 msecsSinceEpoch) {
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, QTimeZone::utc());
    m_offsetMs = qint64(m_zone.offsetFromUtc(moment)) * 1000;
    m_validFrom = std::numeric_limits<qint64>::min();
    m_validUntil = std::numeric_limits<qint64>::max();
    if (!m_hasTransitions)
        return;
    // Transitions at or before the instant start its stretch; the next one ends it.
    const QTimeZone::OffsetData next = m_zone.nextTransition(moment);
    if (next.atUtc.isValid())
        m_validUntil = next.atUtc.toMSecsSinceEpoch();
    // previousTransition() looks strictly before its argument; the extra millisecond lets a
    // transition exactly at the instant count.
    const QTimeZone::OffsetData previous = m_zone.previousTransition(moment.addMSecs(1));
    if (previous.atUtc.isValid())
        m_validFrom = previous.atUtc.toMSecsSinceEpoch();
    // A zone whose rules the lookups cannot place: no stretch, every instant on its own.
    if (m_validFrom > msecsSinceEpoch || m_validUntil <= msecsSinceEpoch)
        m_validFrom = m_validUntil = msecsSinceEpoch;
}

qint64 LocalDayCounter::julianDay(qint64 msecsSinceEpoch) {
    if (msecsSinceEpoch < m_validFrom || msecsSinceEpoch >= m_validUntil) {
        lookUp(msecsSinceEpoch);
        if (m_validFrom == m_validUntil) {
            // Looked up for this instant alone.
            const qint64 day = floorDivide(msecsSinceEpoch + m_offsetMs, kMsecsPerDay);
            // Back to the empty starting stretch, so the next call looks up again.
            m_validFrom = 1;
            m_validUntil = 0;
            return day + kJulianDayOfEpoch;
        }
    }
    return floorDivide(msecsSinceEpoch + m_offsetMs, kMsecsPerDay) + kJulianDayOfEpoch;
}
