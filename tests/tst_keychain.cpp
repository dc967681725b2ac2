// KeychainHelper against the real Secret Service of the test session.
#include <QtTest>

#include "KeyringItem.h"
#include "TestSandbox.h"
#include "models/KeychainHelper.h"

// Checks that stored values come back unchanged, that an empty value deletes an item and that a
// second save replaces the first. Each test works on an account name of its own and removes what
// it stored, so none depends on another's leftovers. initTestCase goes first: when it fails,
// QtTest runs none of the tests.
class KeychainTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void neverSavedGivesNone();
    void emptyValueRemovesTheItem();
    void savingTwiceKeepsTheSecondValue();
    void bytesThatAreNotUtf8GiveNone();

private:
    // The process id keeps two runs against the same service apart: in process 4711, "twice"
    // becomes "test-4711-twice".
    QString account(const char* name) const {
        return QStringLiteral("test-%1-%2").arg(QCoreApplication::applicationPid()).arg(name);
    }
};

void KeychainTest::initTestCase() {
    // Without a Secret Service every test here would only see "none".
    const QString probe = account("probe");
    QVERIFY2(KeychainHelper::save(probe, "probe"),
             "no Secret Service: run the tests through scripts/test.sh");
    // A null QString counts as empty, so this deletes the probe.
    KeychainHelper::save(probe, QString());
}

void KeychainTest::roundTrip_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("ascii key") << "sk-1234567890abcdef";
    QTest::newRow("non-ascii") << "密钥🔑ключ";
    // Fails if saving or loading trims the value.
    QTest::newRow("surrounding white space") << "  spaced key \n";
}

void KeychainTest::roundTrip() {
    QFETCH(QString, value);
    // The row's tag goes into the name, so each row has its own item.
    const QString name = account(QTest::currentDataTag());
    QVERIFY(KeychainHelper::save(name, value));
    QCOMPARE(KeychainHelper::load(name), std::optional<QString>(value));
    KeychainHelper::save(name, QString());
}

void KeychainTest::neverSavedGivesNone() {
    QCOMPARE(KeychainHelper::load(account("never")), std::nullopt);
}

void KeychainTest::emptyValueRemovesTheItem() {
    const QString name = account("remove");
    KeychainHelper::save(name, "value");
    QVERIFY(KeychainHelper::save(name, QString()));
    QCOMPARE(KeychainHelper::load(name), std::nullopt);
    QVERIFY(KeychainHelper::save(name, QString())); // removing nothing is fine
}

void KeychainTest::savingTwiceKeepsTheSecondValue() {
    const QString name = account("twice");
    KeychainHelper::save(name, "first");
    KeychainHelper::save(name, "second");
    QCOMPARE(KeychainHelper::load(name), std::optional<QString>("second"));
    // One item: removing it once leaves nothing behind.
    KeychainHelper::save(name, QString());
    QCOMPARE(KeychainHelper::load(name), std::nullopt);
}

void KeychainTest::bytesThatAreNotUtf8GiveNone() {
    const QString name = account("binary");
    // Stored through KeyringItem because KeychainHelper::save takes a QString, which cannot carry
    // arbitrary bytes.
    QVERIFY(KeyringItem::storeBytes(KeychainHelper::serviceName(), name,
                                    QByteArray("\xff\xfe\x80 not utf-8", 14)));
    const KeychainHelper::Loaded loaded = KeychainHelper::read(name);
    QCOMPARE(loaded.value, std::nullopt);
    // Undecodable content counts as no value, not as a failed read.
    QVERIFY(!loaded.failed);
    KeychainHelper::save(name, QString());
}

QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
