#pragma once

#include <optional>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

// The dates of the journal: the "yyyy-MM-dd" day key that groups entries (the
// calendar day in the device's time zone), the day section titles, and the
// short times of the AI chat's journal summary. Every function takes the
// zone and the present moment, so the rules can be checked for any of them;
// the screens pass the system zone and the clock.
namespace JournalDates {

QString dayKey(const QDateTime& moment, const QTimeZone& zone);
QString dayKey(const QDate& date);
// The date a key names; none for anything but a "yyyy-MM-dd" date.
std::optional<QDate> parseDayKey(const QString& key);

// "今天", "昨天", "M月d日 EEEE" within the year of `now`, else "yyyy年M月d日";
// a key that is not a date is its own title.
QString dayLabel(const QString& key, const QDateTime& now, const QTimeZone& zone);

// zh_CN "M月d日 EEEE", as in 3月5日 星期三.
QString monthDayWeekday(const QDate& date);
// zh_CN "yyyy年M月d日".
QString fullDate(const QDate& date);
// "M月d日 HH:mm" in `zone`.
QString contextTime(const QDateTime& moment, const QTimeZone& zone);

} // namespace JournalDates
