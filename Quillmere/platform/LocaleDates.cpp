/*
 * Builds date and time texts by taking the locale's own format string, editing its pattern
 * letters, and formatting the moment's local date or time with the result. The date functions
 * share two steps, shortening the month and removing the weekday.
 */
#include "platform/LocaleDates.h"

#include <QRegularExpression>

namespace LocaleDates {

namespace {

QString longFormatWithShortMonth(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format;
}

// Dropping the weekday from the long format keeps each language's own order
// and punctuation.
QString withoutWeekday(QString format) {
    // Takes the punctuation and spaces on both sides along with dddd, so "dddd, MMM d, yyyy"
    // becomes " MMM d, yyyy" before trimming.
    static const QRegularExpression weekday(QStringLiteral("[,，、]?\\s*d{4}[,，、]?\\s*"));
    format.replace(weekday, QStringLiteral(" "));
    // The test keeps a four-digit year from being doubled: replacing each yy in yyyy would give
    // eight letters.
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    format = format.trimmed();
    static const QRegularExpression strayEdges(QStringLiteral("^[,，、\\s]+|[,，、\\s]+$"));
    format.remove(strayEdges);
    return format;
}

} // namespace

QString abbreviatedDate(const QDateTime& moment, const QLocale& locale) {
    return locale.toString(moment.toLocalTime().date(),
                           withoutWeekday(longFormatWithShortMonth(locale)));
}

QString longDate(const QDateTime& moment, const QLocale& locale) {
    return locale.toString(moment.toLocalTime().date(),
                           withoutWeekday(locale.dateFormat(QLocale::LongFormat)));
}

QString abbreviatedDateWithWeekday(const QDateTime& moment, const QLocale& locale) {
    return locale.toString(moment.toLocalTime().date(), longFormatWithShortMonth(locale));
}

QString shortTime(const QDateTime& moment, const QLocale& locale) {
    // Some locales' short format still carries seconds ("HH:mm:ss").
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Also takes a fraction after the seconds: "HH:mm:ss.zzz" becomes "HH:mm".
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?(\\.z+)?"));
    format.remove(seconds);
    return locale.toString(moment.toLocalTime().time(), format);
}

} // namespace LocaleDates
