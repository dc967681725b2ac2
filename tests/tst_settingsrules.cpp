// The rules behind the settings screen: the statistics rows and the cloud
// status row.
#include <memory>

#include <QtTest>

#include "TestSandbox.h"
#include "models/JournalEntry.h"
#include "platform/CKContainer.h"
#include "settings/ICloudStatusText.h"
#include "settings/JournalStatistics.h"

// Checks the settings screen's rules without building any widget. Two table-driven tests feed
// plain values in and compare the finished text: notebook and photo counts become labelled
// statistics rows, and an account status number becomes a symbol, a colour and a text. Each
// _data() function fills the table that the test of the same name fetches row by row, so their
// column names and types must agree. The last test needs the event loop, since it checks that the
// container's answer comes after the call has returned.
class SettingsRulesTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls initMain() before it creates the application object, so the sandbox is in
    // place before any other code of the test runs.
    static void initMain() { TestSandbox::install(); }

private slots:
    void statisticsRows_data();
    void statisticsRows();
    void iCloudStatusText_data();
    void iCloudStatusText();
    void containerAnswersNoAccountLater();
};

void SettingsRulesTest::statisticsRows_data() {
    QTest::addColumn<int>("notebooks");
    QTest::addColumn<QList<int>>("photosPerEntry"); // newest first
    QTest::addColumn<QStringList>("values");

    QTest::newRow("empty store: zeros, no oldest row")
        << 0 << QList<int>{} << QStringList{"0 个", "0 条", "0 张"};
    QTest::newRow("one entry: its date is the oldest")
        << 1 << QList<int>{0} << QStringList{"1 个", "1 条", "0 张", "2024年1月5日"};
    // Four entries hold 3 + 0 + 2 + 2 = 7 photos. The dates step back one day per entry from 5
    // January, so the fourth falls on 2 January.
    QTest::newRow("names counted, no grouping")
        << 12 << QList<int>{3, 0, 2, 2} << QStringList{"12 个", "4 条", "7 张", "2024年1月2日"};
    // 1500 entries reach 1499 days back from 5 January 2024, which is 28 November 2019.
    QTest::newRow("large numbers without separators")
        << 1234 << QList<int>(1500, 1)
        << QStringList{"1234 个", "1500 条", "1500 张", "2019年11月28日"};
}

void SettingsRulesTest::statisticsRows() {
    QFETCH(int, notebooks);
    QFETCH(QList<int>, photosPerEntry);
    QFETCH(QStringList, values);

    // Entries without a notebook count like any other.
    std::vector<std::unique_ptr<JournalEntry>> entries;
    // Borrowed pointers: the vector above owns the entries. When it grows it moves only the
    // unique_ptrs, so these addresses stay valid.
    QList<JournalEntry*> newestFirst;
    const QDateTime newest(QDate(2024, 1, 5), QTime(12, 0));
    for (int i = 0; i < photosPerEntry.size(); ++i) {
        QStringList names;
        for (int p = 0; p < photosPerEntry[i]; ++p)
            names << QStringLiteral("same.jpg"); // a name listed twice counts twice
        entries.push_back(std::make_unique<JournalEntry>(QString(), names, QStringList(), nullptr,
                                                         newest.addDays(-i), newest.addDays(-i)));
        newestFirst << entries.back().get();
    }
    // The locale is passed in, so the expected dates don't depend on the machine's settings.
    const QList<JournalStatistics::Row> rows = JournalStatistics::compute(notebooks, newestFirst)
                                                   .rows(QLocale(QLocale::Chinese, QLocale::China));
    QStringList labels;
    QStringList got;
    for (const auto& row : rows) {
        labels << row.label;
        got << row.value;
    }
    QCOMPARE(got, values);
    // The label list is cut to the number of expected values: with three values the oldest-record
    // label drops out, so an extra or missing row fails.
    QCOMPARE(labels,
             (QStringList{"笔记本", "日志总数", "照片总数", "最早记录"}.mid(0, values.size())));
}

void SettingsRulesTest::iCloudStatusText_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("text");
    const QColor secondary(0x8A, 0x8A, 0x8E);
    QTest::newRow("could not determine") << 0 << "icloud" << secondary << QStringLiteral("检查中…");
    QTest::newRow("available") << 1 << "checkmark.icloud.fill" << QColor(0x34, 0xC7, 0x59)
                               << QStringLiteral("已开启 · 同步中");
    QTest::newRow("restricted") << 2 << "xmark.icloud.fill" << QColor(0xFF, 0x95, 0x00)
                                << QStringLiteral("iCloud 受限");
    QTest::newRow("no account") << 3 << "xmark.icloud.fill" << QColor(0xFF, 0x95, 0x00)
                                << QStringLiteral("未登录 iCloud");
    QTest::newRow("temporarily unavailable") << 4 << "xmark.icloud.fill" << QColor(0xFF, 0xCC, 0x00)
                                             << QStringLiteral("iCloud 暂时不可用");
    // Numbers outside 0 to 4 must still give a row; 7 and -1 cover both sides.
    QTest::newRow("unknown value") << 7 << "icloud" << secondary << QStringLiteral("状态未知");
    QTest::newRow("negative value") << -1 << "icloud" << secondary << QStringLiteral("状态未知");
}

void SettingsRulesTest::iCloudStatusText() {
    QFETCH(int, status);
    QFETCH(QString, symbol);
    QFETCH(QColor, color);
    QFETCH(QString, text);
    const ICloudStatusText row = ICloudStatusText::forStatus(status);
    QCOMPARE(row.symbol, symbol);
    QCOMPARE(row.color, color);
    QCOMPARE(row.text, text);
    // The two texts with special characters, code point by code point.
    if (status == 0)
        QCOMPARE(row.text.right(1), QString(QChar(0x2026)));
    // Characters 0 to 2 are the word before the dot, so the three from index 3 are space, dot,
    // space.
    if (status == 1)
        QCOMPARE(row.text.mid(3, 3), QString(" \u00B7 "));
}

// The container is a temporary that is gone once the statement ends, and the answer must arrive
// all the same. The callback writes to the locals by reference, so they have to live until it has
// run.
void SettingsRulesTest::containerAnswersNoAccountLater() {
    QCOMPARE(CKContainer::defaultIdentifier(), QStringLiteral("iCloud." QUILLMERE_BUNDLE_ID));
    std::optional<int> answer;
    int calls = 0;
    CKContainer(CKContainer::defaultIdentifier())
        .accountStatus([&](std::optional<int> status, const QString&) {
            answer = status;
            ++calls;
        });
    QCOMPARE(calls, 0); // never within the call
    QTRY_COMPARE(calls, 1);
    QCOMPARE(answer, std::optional<int>(int(CKAccountStatus::noAccount)));
    // Leaves the event loop time to deliver a second answer, which would raise the count.
    QTest::qWait(20);
    QCOMPARE(calls, 1);
}

QTEST_MAIN(SettingsRulesTest)
#include "tst_settingsrules.moc"
