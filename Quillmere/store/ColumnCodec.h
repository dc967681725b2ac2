#pragma once

#include <optional>

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

// How the store writes a value into its column's text and reads it back.
// The readers take the column's UTF-8 bytes as SQLite gives them and are
// safe to run on several threads at once: large tables are decoded in
// parallel.
namespace ColumnCodec {

// Ids: upper-case, without braces. The reader gives a null id for text that
// is no id.
QString uuidToText(const QUuid& uuid);
QUuid uuidFromUtf8(QByteArrayView bytes);

// Times: ISO-8601 in UTC with milliseconds, "yyyy-MM-ddTHH:mm:ss.zzzZ". That
// form is read straight from the bytes; any other goes through the general
// ISO reader. Invalid when the text is no time.
QString dateToText(const QDateTime& date);
QDateTime dateFromUtf8(QByteArrayView bytes);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr qint64 daysFromCivil(qint64 year, unsigned month, unsigned day) {
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + qint64(dayOfEra) - 719468;
}

// Lists of strings: a compact JSON array. Lists as written here are read
// straight from the bytes; any other layout goes through the JSON reader.
// None when the text is no JSON array of strings.
QString listToText(const QStringList& list);
std::optional<QStringList> listFromUtf8(QByteArrayView bytes);

// External bytes: the column holds the name of their file, an id the store
// made (as uuidToText writes it); anything else is never used as a path.
bool isBlobName(QStringView name);

} // namespace ColumnCodec
