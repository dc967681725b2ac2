#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates written the way the user's locale writes them, in the device's time zone.
namespace LocaleDates {

// Year, abbreviated month and day in the locale's own order
// ("2025年3月8日", "Mar 8, 2025").
QString abbreviatedDate(const QDateTime& moment, const QLocale& locale = QLocale());
// Year, full month and day in the locale's own order ("2025年3月8日",
// "March 8, 2025").
QString longDate(const QDateTime& moment, const QLocale& locale = QLocale());
// The abbreviated date with the full weekday ("2024年3月5日星期二", "Tuesday, Mar 5, 2024").
QString abbreviatedDateWithWeekday(const QDateTime& moment, const QLocale& locale = QLocale());

// Hours and minutes as the locale writes them ("15:10", "3:10 PM"), never seconds.
QString shortTime(const QDateTime& moment, const QLocale& locale = QLocale());

} // namespace LocaleDates
