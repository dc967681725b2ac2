/*
 * Converts UUIDs, dates and string lists to the text kept in columns and back, holding no state
 * between calls. Dates and lists have a quick reader that works on the raw bytes and takes only
 * the plain shape the writers normally produce; anything else goes to Qt's parsers. A change to a
 * quick reader must keep its results equal to theirs. Unreadable input comes back as a null value
 * or as nullopt.
 */
#include "store/ColumnCodec.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "store/Utf8Text.h"

namespace ColumnCodec {

namespace {

// Text without a zone is read as local time and then moved to UTC.
QDateTime dateFromText(const QString& text) {
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    return date.isValid() ? date.toUTC() : QDateTime();
}

// Qt's JSON reader drops U+FEFF at the start of a string (it takes it for a
// byte order mark); written as an escape, it stays.
QByteArray escapeByteOrderMarks(const QByteArray& json) {
    static constexpr QByteArrayView kFeff("\xEF\xBB\xBF");
    if (!json.contains(kFeff))
        return json;
    QByteArray escaped;
    // Only marks inside strings are escaped; an escape outside one would not be valid JSON.
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        // A backslash and the character after it are copied as a pair, so an escaped quote does
        // not end the string.
        if (inString && c == '\\' && i + 1 < json.size()) {
            escaped += c;
            escaped += json[++i];
            continue;
        }
        if (c == '"')
            inString = !inString;
        if (inString && QByteArrayView(json).sliced(i).startsWith(kFeff)) {
            escaped += "\\ufeff";
            // The mark is three bytes long: two are skipped here and the third by the loop.
            i += kFeff.size() - 1;
            continue;
        }
        escaped += c;
    }
    return escaped;
}

// One element that is not a string rejects the whole list; an empty array gives an empty list, not
// nullopt.
std::optional<QStringList> listFromText(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(escapeByteOrderMarks(text.toUtf8()));
    if (!doc.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isString())
            return std::nullopt;
        list.append(value.toString());
    }
    return list;
}

} // namespace

// Gives the 36 upper-case characters that isBlobName() accepts.
QString uuidToText(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QUuid uuidFromUtf8(QByteArrayView bytes) {
    return QUuid::fromString(QUtf8StringView(bytes));
}

QString dateToText(const QDateTime& date) {
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime dateFromUtf8(QByteArrayView bytes) {
    const auto digits = [&](int from, int count, int* value) {
        int result = 0;
        for (int i = from; i < from + count; ++i) {
            const char c = bytes[i];
            if (c < '0' || c > '9')
                return false;
            result = result * 10 + (c - '0');
        }
        *value = result;
        return true;
    };
    int year, month, day, hour, minute, second, millisecond;
    // The length is tested first, which keeps every index below in range. Hour 24 or second 60
    // fails here and is left to Qt.
    if (bytes.size() == 24 && bytes[4] == '-' && bytes[7] == '-' && bytes[10] == 'T' &&
        bytes[13] == ':' && bytes[16] == ':' && bytes[19] == '.' && bytes[23] == 'Z' &&
        digits(0, 4, &year) && digits(5, 2, &month) && digits(8, 2, &day) && digits(11, 2, &hour) &&
        digits(14, 2, &minute) && digits(17, 2, &second) && digits(20, 3, &millisecond) &&
        QDate::isValid(year, month, day) && hour < 24 && minute < 60 && second < 60) {
        const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
        // 1970-01-02T00:00:01.500Z is day 1, so 86400000 + 1000 + 500 = 86401500. The 64-bit day
        // count keeps the product from overflowing an int.
        const qint64 msecs =
            ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + millisecond;
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }
    return dateFromText(QString::fromUtf8(bytes));
}

QString listToText(const QStringList& list) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

std::optional<QStringList> listFromUtf8(QByteArrayView bytes) {
    if (bytes == "[]")
        return QStringList();
    if (bytes.size() < 2 || bytes.front() != '[' || bytes.back() != ']' || bytes.contains('\\'))
        return listFromText(QString::fromUtf8(bytes));
    // Control characters are not allowed raw inside JSON strings.
    for (const char c : bytes) {
        // Without the cast, bytes of non-ASCII text could be negative and count as control
        // characters.
        if (uchar(c) < 0x20)
            return listFromText(QString::fromUtf8(bytes));
    }
    // Without backslashes every quote opens or closes a string.
    QStringList list;
    // In ["a","b"] the quotes at 1 and 3 give a, the comma at 4 moves i to 5, the quotes at 5 and
    // 7 give b, and the bracket at 8 ends the list.
    qsizetype i = 1;
    while (true) {
        if (bytes[i] != '"')
            return listFromText(QString::fromUtf8(bytes));
        const qsizetype end = bytes.indexOf('"', i + 1);
        if (end < 0)
            return listFromText(QString::fromUtf8(bytes));
        list.append(utf8Text(bytes.sliced(i + 1, end - i - 1)));
        i = end + 1;
        // The last byte is a bracket, so a closing quote lies before it and i is still in range.
        if (bytes[i] == ']' && i == bytes.size() - 1)
            return list;
        if (bytes[i] != ',')
            return listFromText(QString::fromUtf8(bytes));
        ++i;
    }
}

// Checked character by character (no regular expression): rows are decoded
// on several threads at once.
bool isBlobName(QStringView name) {
    if (name.size() != 36)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Lower-case digits are refused.
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    return true;
}

} // namespace ColumnCodec
