#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The date texts of an entry's detail page, in the device's time zone.
namespace EntryDateText {

// Year, abbreviated month, day and full weekday, ordered by the locale
// ("2024年3月5日星期二", "Tuesday, Mar 5, 2024").
QString dateLine(const QDateTime& dateTime, const QLocale& locale = QLocale());
// Hours and minutes in the locale's short time format.
QString timeLine(const QDateTime& dateTime, const QLocale& locale = QLocale());
// The time between two instants in at most two units, largest first
// ("2小时23分钟", "2 hours, 23 minutes"); under a second is "0秒".
QString elapsed(const QDateTime& from, const QDateTime& to, const QLocale& locale = QLocale());
// "已编辑 · " + elapsed + "前".
QString editedLine(const QDateTime& updatedAt, const QDateTime& now,
                   const QLocale& locale = QLocale());

} // namespace EntryDateText
