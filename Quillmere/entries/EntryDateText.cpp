/*
 * Dates and times go straight to LocaleDates, while elapsed times are built here from a table of
 * fixed-length units walked from the largest down. The edited line wraps an elapsed time, so it
 * follows the same rounding and two-unit limit.
 */
#include "entries/EntryDateText.h"

#include <array>

#include <QStringList>

#include "platform/LocaleDates.h"

namespace EntryDateText {

QString dateLine(const QDateTime& dateTime, const QLocale& locale) {
    return LocaleDates::abbreviatedDateWithWeekday(dateTime, locale);
}

QString timeLine(const QDateTime& dateTime, const QLocale& locale) {
    return LocaleDates::shortTime(dateTime, locale);
}

QString elapsed(const QDateTime& from, const QDateTime& to, const QLocale& locale) {
    struct Unit {
        qint64 seconds;
        const char* chinese;
        const char* singular;
        const char* plural;
    };
    // The order matters: each pass takes as many of its unit as fit and leaves the rest to smaller
    // ones. Months are a flat 30 days and years 365, so 364 days give "12 months".
    static constexpr std::array<Unit, 7> units{{
        {365LL * 86400, "年", "year", "years"},
        {30LL * 86400, "个月", "month", "months"},
        {7LL * 86400, "周", "week", "weeks"},
        {86400, "天", "day", "days"},
        {3600, "小时", "hour", "hours"},
        {60, "分钟", "minute", "minutes"},
        {1, "秒", "second", "seconds"},
    }};
    const bool chinese = locale.language() == QLocale::Chinese;
    // A `to` before `from` counts as zero and ends as "0 seconds".
    qint64 remaining = std::max<qint64>(0, from.secsTo(to));
    QStringList parts;
    for (const Unit& unit : units) {
        if (parts.size() == 2)
            break;
        const qint64 count = remaining / unit.seconds;
        remaining -= count * unit.seconds;
        if (count == 0) {
            // 3605 seconds give 1 hour, then 0 minutes, so the loop ends with "1 hour" and drops
            // the 5 seconds.
            if (!parts.isEmpty())
                break; // two units only when they are adjacent and both non-zero
            continue;
        }
        parts.append(chinese ? QString::number(count) + QString::fromUtf8(unit.chinese)
                             : QString::number(count) + QLatin1Char(' ') +
                                   QLatin1String(count == 1 ? unit.singular : unit.plural));
    }
    if (parts.isEmpty())
        return chinese ? QStringLiteral("0秒") : QStringLiteral("0 seconds");
    return parts.join(chinese ? QString() : QStringLiteral(", "));
}

QString editedLine(const QDateTime& updatedAt, const QDateTime& now, const QLocale& locale) {
    return QStringLiteral("已编辑 · ") + elapsed(updatedAt, now, locale) + QStringLiteral("前");
}

} // namespace EntryDateText
