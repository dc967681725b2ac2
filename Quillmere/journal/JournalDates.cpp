/*
 * Turns moments and calendar days into the journal's day keys and titles, and reads keys back into
 * dates. A moment is moved into the caller's zone before its day is taken, so one instant can fall
 * on different days in different zones. Titles start from a key, which has to parse before its
 * date is compared with today.
 */
#include "journal/JournalDates.h"

#include <QLocale>

namespace JournalDates {

namespace {

const QLocale& chineseLocale() {
    static const QLocale locale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    return locale;
}

// Needs a value of zero or more. Digits are collected lowest first, so they are appended backwards
// after the zero padding: 7 at width 2 gives "07", and 0 still yields one digit.
void appendDigits(QString& out, int value, int width) {
    QChar digits[8];
    int count = 0;
    do {
        digits[count++] = QChar(u'0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 8);
    for (int i = count; i < width; ++i)
        out.append(u'0');
    while (count > 0)
        out.append(digits[--count]);
}

} // namespace

QString dayKey(const QDate& date) {
    if (date.year() < 0 || date.year() > 9999)
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    // Written by hand: the grouping makes one key per entry, ten thousand at a time.
    QString key;
    key.reserve(10);
    appendDigits(key, date.year(), 4);
    key.append(u'-');
    appendDigits(key, date.month(), 2);
    key.append(u'-');
    appendDigits(key, date.day(), 2);
    return key;
}

QString dayKey(const QDateTime& moment, const QTimeZone& zone) {
    return dayKey(moment.toTimeZone(zone).date());
}

std::optional<QDate> parseDayKey(const QString& key) {
    const QDate date = QDate::fromString(key, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString dayLabel(const QString& key, const QDateTime& now, const QTimeZone& zone) {
    const std::optional<QDate> date = parseDayKey(key);
    if (!date)
        return key;
    const QDate today = now.toTimeZone(zone).date();
    if (*date == today)
        return QStringLiteral("今天");
    // Tested before the year, so on 2025-01-01 the key "2024-12-31" is still "昨天" and not a full
    // date.
    if (*date == today.addDays(-1))
        return QStringLiteral("昨天");
    if (date->year() == today.year())
        return monthDayWeekday(*date);
    return fullDate(*date);
}

QString monthDayWeekday(const QDate& date) {
    return chineseLocale().toString(date, QStringLiteral("M月d日 dddd"));
}

QString fullDate(const QDate& date) {
    return chineseLocale().toString(date, QStringLiteral("yyyy年M月d日"));
}

QString contextTime(const QDateTime& moment, const QTimeZone& zone) {
    return QLocale::c().toString(moment.toTimeZone(zone), QStringLiteral("M月d日 HH:mm"));
}

} // namespace JournalDates
