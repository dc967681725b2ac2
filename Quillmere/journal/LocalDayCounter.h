#pragma once

#include <QDate>
#include <QTimeZone>

// The calendar day of an instant in one time zone, as QDateTime::toTimeZone
// gives it, but fast over many instants: the zone's offset is looked up once
// per stretch between two of its transitions, and every instant of that
// stretch is a division away from its day.
class LocalDayCounter {
public:
    explicit LocalDayCounter(const QTimeZone& zone);

    // The day of the instant `msecsSinceEpoch` (UTC) in the zone, as a
    // Julian day number.
    qint64 julianDay(qint64 msecsSinceEpoch);
    QDate date(qint64 msecsSinceEpoch) { return QDate::fromJulianDay(julianDay(msecsSinceEpoch)); }

private:
    void lookUp(qint64 msecsSinceEpoch);

    QTimeZone m_zone;
    bool m_hasTransitions = false;
    qint64 m_validFrom = 1; // the stretch where m_offsetMs holds: [from, until)
    qint64 m_validUntil = 0;
    qint64 m_offsetMs = 0;
};
