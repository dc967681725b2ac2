// The text the store keeps in its columns: every value reads back as it was
// written, the quick readers agree with Qt's general ones, and only names
// the store makes are taken for blob files.
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "store/ColumnCodec.h"

// Turns dates and string lists into text, then UTF-8 bytes, then back, and compares the outcome
// with the start value. The same text also goes through Qt: QDateTime::fromString and Julian day
// numbers for dates, QJsonDocument for lists. Names are sorted into blob names and others, and an
// accepted name is parsed as a UUID and written again. The tests need no store and share no state.
class ColumnCodecTest : public QObject {
    Q_OBJECT
private slots:
    void datesReadBackAsWritten_data();
    void datesReadBackAsWritten();
    void listsReadBackAsWritten_data();
    void listsReadBackAsWritten();
    void blobNames_data();
    void blobNames();
};

void ColumnCodecTest::datesReadBackAsWritten_data() {
    QTest::addColumn<QDateTime>("date");
    const auto utc = [](int year, int month, int day, QTime time = QTime(0, 0)) {
        return QDateTime(QDate(year, month, day), time, Qt::UTC);
    };
    QTest::newRow("leap day") << utc(2024, 2, 29, QTime(23, 59, 59, 123));
    QTest::newRow("epoch") << utc(1970, 1, 1);
    // One millisecond before the epoch belongs to day -1; a division that rounds toward zero would
    // put it on day 0.
    QTest::newRow("before 1970") << utc(1969, 12, 31, QTime(23, 59, 59, 999));
    QTest::newRow("leap century") << utc(2000, 2, 29, QTime(12, 0));
    // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 in the row above
    // has one. A wrong rule shifts this date by a day.
    QTest::newRow("century without leap day") << utc(1900, 3, 1);
    QTest::newRow("year one") << utc(1, 1, 1);
    QTest::newRow("far future") << utc(9999, 12, 31, QTime(23, 59, 59, 999));
    // 08:00 at eight hours ahead is 00:00 UTC on the same day, and that is the time the text
    // holds.
    QTest::newRow("another zone") << QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::OffsetFromUTC,
                                               8 * 3600);
}

void ColumnCodecTest::datesReadBackAsWritten() {
    QFETCH(QDateTime, date);
    const QString text = ColumnCodec::dateToText(date);
    // Ten characters of date, a T, twelve of time with milliseconds, and a Z make 24, also for
    // year 1, which has to be padded to 0001.
    QCOMPARE(text.size(), 24);
    QVERIFY(text.endsWith(QLatin1Char('Z')));
    const QDateTime read = ColumnCodec::dateFromUtf8(text.toUtf8());
    // QDateTime compares moments, not zones, so the row from another zone passes here and the UTC
    // spec needs its own check.
    QCOMPARE(read, date);
    QCOMPARE(read.timeSpec(), Qt::UTC);
    QCOMPARE(read, QDateTime::fromString(text, Qt::ISODateWithMs));
    const QDate day = date.toUTC().date();
    // The expected value counts days from 1970-01-01: 0 for the epoch row, -1 for the row just
    // before it.
    QCOMPARE(ColumnCodec::daysFromCivil(day.year(), unsigned(day.month()), unsigned(day.day())),
             day.toJulianDay() - QDate(1970, 1, 1).toJulianDay());
}

void ColumnCodecTest::listsReadBackAsWritten_data() {
    QTest::addColumn<QStringList>("list");
    QTest::newRow("empty") << QStringList();
    // Two empty strings must come back as two items, not as an empty list.
    QTest::newRow("empty strings") << QStringList{QString(), QString()};
    QTest::newRow("plain") << QStringList{QStringLiteral("日常"), QStringLiteral("旅行 🌊")};
    QTest::newRow("json signs") << QStringList{QStringLiteral("a,b"), QStringLiteral("]["),
                                               QStringLiteral("\"quoted\"")};
    QTest::newRow("backslash") << QStringList{QStringLiteral("a\\b"), QStringLiteral("\\")};
    QTest::newRow("control characters")
        << QStringList{QStringLiteral("tab\there"), QStringLiteral("two\nlines")};
    // A leading U+FEFF is text like any other and must come back.
    QTest::newRow("byte order marks")
        << QStringList{QStringLiteral("\uFEFF"), QStringLiteral("\uFEFF\uFEFF标签")};
    // Escapes make the list go through the general JSON reader.
    QTest::newRow("byte order marks among escapes")
        << QStringList{QStringLiteral("\uFEFF补一句"), QStringLiteral("two\nlines"),
                       QStringLiteral("\"\uFEFF\""), QStringLiteral("a\uFEFF")};
}

void ColumnCodecTest::listsReadBackAsWritten() {
    QFETCH(QStringList, list);
    const QByteArray text = ColumnCodec::listToText(list).toUtf8();
    // Compared with a filled optional, so a text that could not be read does not pass for an empty
    // list.
    QCOMPARE(ColumnCodec::listFromUtf8(text), std::optional<QStringList>(list));
    // A JSON array, as other readers of the store expect.
    const QJsonDocument json = QJsonDocument::fromJson(text);
    QVERIFY(json.isArray());
    QCOMPARE(json.array().size(), list.size());
}

void ColumnCodecTest::blobNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isBlobName");
    const QUuid id = QUuid::createUuid();
    QTest::newRow("as the store makes it") << ColumnCodec::uuidToText(id) << true;
    QTest::newRow("lower case") << id.toString(QUuid::WithoutBraces).toLower() << false;
    QTest::newRow("braces") << id.toString(QUuid::WithBraces).toUpper() << false;
    QTest::newRow("too short") << ColumnCodec::uuidToText(id).chopped(1) << false;
    QTest::newRow("not hex") << QStringLiteral("G0000000-0000-0000-0000-000000000000") << false;
    // Nine times "../" and nine more characters make 36, the length of a UUID's text, so a check
    // of the length alone would accept this path.
    QTest::newRow("a path") << QStringLiteral("../../../../../../../../../etc/passw") << false;
    QTest::newRow("empty") << QString() << false;
}

void ColumnCodecTest::blobNames() {
    QFETCH(QString, name);
    QFETCH(bool, isBlobName);
    QCOMPARE(ColumnCodec::isBlobName(name), isBlobName);
    if (isBlobName)
        QCOMPARE(ColumnCodec::uuidToText(ColumnCodec::uuidFromUtf8(name.toUtf8())), name);
}

QTEST_APPLESS_MAIN(ColumnCodecTest)
#include "tst_columncodec.moc"
