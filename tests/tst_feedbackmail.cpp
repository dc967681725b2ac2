// The feedback mail: its body and mailto: address, handed to the mail client
// when one is set up, and the alert when none is.
#include <QPushButton>
#include <QUrlQuery>
#include <QtTest>

#include "DesktopStandIn.h"
#include "TestSandbox.h"
#include "platform/MailComposer.h"
#include "platform/URLOpener.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"
#include "settings/FeedbackMail.h"
#include "settings/ui/FeedbackView.h"

class FeedbackMailTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    // The callbacks hold a pointer to this object and URLOpener outlives a single test, so they
    // are dropped after each row.
    void cleanup() { URLOpener::setRecorder({}); }
    void body_data();
    void body();
    void composedMailCarriesTheDetails();
    void mailtoAddressIsEncoded_data();
    void mailtoAddressIsEncoded();
    void mailClientGetsTheMail();
    void withoutAMailClientAnAlertExplains_data();
    void withoutAMailClientAnAlertExplains();
    void theDesktopIsAskedOnceForAMailClient();

private:
    bool m_canOpen = true;
    bool m_openSucceeds = true;
    QList<QUrl> m_opened;
    QList<QUrl> m_asked;
};

// Qt Test runs this before each data row, not just once per function, so flags and lists left by
// one row cannot leak into the next.
void FeedbackMailTest::init() {
    m_canOpen = true;
    m_openSucceeds = true;
    m_opened.clear();
    m_asked.clear();
    // The order of the pair matters: the first callback answers for opening a URL, the second for
    // whether it could be opened. Both read the flags when called, so a test can still change them
    // after init().
    URLOpener::setRecorder({[this](const QUrl& url) {
                                m_opened << url;
                                return m_openSucceeds;
                            },
                            [this](const QUrl& url) {
                                m_asked << url;
                                return m_canOpen;
                            }});
}

void FeedbackMailTest::body_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");
    QTest::newRow("with a version") << "1.0.0"
                                    << "\n\n\n---\n设备: ThinkPad X1\niOS: debian 12\nApp: "
                                       "Quillmere v1.0.0\n时间: 2025/3/8 14:05";
    // Without a version the App line is expected to read v1.0 rather than end in a bare "v".
    QTest::newRow("without a version") << ""
                                       << "\n\n\n---\n设备: ThinkPad X1\niOS: debian 12\nApp: "
                                          "Quillmere v1.0\n时间: 2025/3/8 14:05";
}

void FeedbackMailTest::body() {
    QFETCH(QString, version);
    QFETCH(QString, expected);
    // The locale is passed in, so the result does not depend on the machine's settings. Month and
    // day carry no leading zero: 8 March gives 3/8.
    const QString time = FeedbackMail::timeText(QDateTime(QDate(2025, 3, 8), QTime(14, 5)),
                                                QLocale(QLocale::Chinese, QLocale::China));
    QCOMPARE(time, "2025/3/8 14:05");
    QCOMPARE(
        FeedbackMail::body("ThinkPad X1", "debian 12", FeedbackMail::appVersion(version), time),
        expected);
}

void FeedbackMailTest::composedMailCarriesTheDetails() {
    const QDateTime now(QDate(2025, 3, 8), QTime(14, 5));
    const MailComposer::Mail mail = FeedbackMail::compose(now);
    QCOMPARE(mail.toRecipients, QStringList{QUILLMERE_FEEDBACK_EMAIL});
    QCOMPARE(mail.subject, "Quillmere 用户反馈");
    // Device and system differ from machine to machine, so only the fixed text around them is
    // compared.
    QVERIFY(mail.body.startsWith("\n\n\n---\n设备: "));
    QVERIFY(mail.body.contains("\nApp: Quillmere v" QUILLMERE_VERSION "\n时间: "));
    QVERIFY(mail.body.endsWith("时间: " + FeedbackMail::timeText(now)));
    QVERIFY(!mail.body.endsWith('\n'));
}

void FeedbackMailTest::mailtoAddressIsEncoded_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::newRow("feedback") << "Quillmere 用户反馈"
                              << "\n\n\n---\n设备: x\n时间: 2025/3/8 14:05";
    // Each field holds characters that would change the URL if left raw: the & in the subject
    // would start a cc field of its own, and the # would cut off the rest as a fragment.
    QTest::newRow("characters with meaning in an address") << "a&cc=evil@example.com?x=1#frag"
                                                           << "100% + ; / = & ? # 空格 \r\n行";
    QTest::newRow("header injection attempt") << "Hi\r\nBcc: evil@example.com"
                                              << "x\r\nBcc: y";
}

void FeedbackMailTest::mailtoAddressIsEncoded() {
    QFETCH(QString, subject);
    QFETCH(QString, body);
    // The braces fill the mail in the order recipients, subject, body.
    const QUrl url = MailComposer::mailtoURL({{"feedback@quillmere.app"}, subject, body});
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), "mailto");
    QCOMPARE(url.path(), "feedback@quillmere.app");
    const QByteArray encoded = url.toEncoded();
    // Nothing but the two fields, with nothing left raw that a client would read as syntax.
    const QByteArray query = encoded.mid(encoded.indexOf('?') + 1);
    // One & separates the two fields. The row with "a&cc=" in its subject would count more if that
    // one were not percent-encoded.
    QCOMPARE(query.count('&'), 1);
    QVERIFY(!query.contains(' ') && !query.contains('\n') && !query.contains('\r') &&
            !query.contains('#'));
    QVERIFY(query.startsWith("subject=") && query.contains("&body="));
    const QUrlQuery fields(url);
    QCOMPARE(fields.queryItemValue("subject", QUrl::FullyDecoded), subject);
    // Line breaks travel as CRLF, as mail wants them.
    QString crlf = body;
    // Going through a lone \n first keeps a CRLF already in the text from becoming \r\r\n:
    // "x\r\nBcc: y" turns into "x\nBcc: y" and then back into "x\r\nBcc: y".
    crlf.replace("\r\n", "\n").replace("\n", "\r\n");
    QCOMPARE(fields.queryItemValue("body", QUrl::FullyDecoded), crlf);
}

void FeedbackMailTest::mailClientGetsTheMail() {
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto* view = new MailFeedbackView;
    // The view goes with its sheet once the mail is handed over.
    const QUrl expected = MailComposer::mailtoURL(view->mail());
    // QPointer turns null when the sheet is deleted, which is how the end of this test sees that
    // it has closed.
    QPointer<Sheet> sheet = Sheet::present(&window, view);
    QTRY_COMPARE(m_opened.size(), 1);
    // The question about a mail client carries the bare scheme, without recipient or text, and
    // comes once.
    QCOMPARE(m_asked, QList<QUrl>{QUrl("mailto:")});
    const QUrl url = m_opened.first();
    QCOMPARE(url, expected);
    QCOMPARE(url.path(), QUILLMERE_FEEDBACK_EMAIL);
    QCOMPARE(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded), "Quillmere 用户反馈");
    // The mail client has it now: the sheet closes, with no alert.
    QTRY_VERIFY(!sheet);
    QVERIFY(!window.findChild<Alert*>());
}

void FeedbackMailTest::withoutAMailClientAnAlertExplains_data() {
    QTest::addColumn<bool>("canOpen");
    QTest::newRow("no mailto handler") << false;
    QTest::newRow("handler that does not start") << true;
}

void FeedbackMailTest::withoutAMailClientAnAlertExplains() {
    QFETCH(bool, canOpen);
    m_canOpen = canOpen;
    // Opening fails in both rows. With canOpen false the answer alone is enough for the alert;
    // with true it takes the failed attempt, and the user must see the same alert.
    m_openSucceeds = false;
    QWidget window;
    window.resize(800, 600);
    window.show();
    QPointer<Sheet> sheet = Sheet::present(&window, new MailFeedbackView);
    QTRY_VERIFY(window.findChild<Alert*>());
    Alert* box = window.findChild<Alert*>();
    QCOMPARE(box->title(), "无法发送邮件");
    QCOMPARE(box->message(),
             "请先在系统设置中配置邮箱账户，或手动发送反馈到 " QUILLMERE_FEEDBACK_EMAIL);
    QCOMPARE(box->buttons().size(), 1);
    // The alert has to outlive the sheet that caused it: it is found under the window and is still
    // there to be clicked.
    QTRY_VERIFY(!sheet);
    QTest::mouseClick(box->findChild<QPushButton*>("alertButton_好的"), Qt::LeftButton);
    QTRY_VERIFY(!window.findChild<Alert*>());
}

// The desktop's answer (here from a stand-in xdg-mime that knows no mail
// client) is asked for without waiting, once, and kept.
void FeedbackMailTest::theDesktopIsAskedOnceForAMailClient() {
    // Drops the callbacks set by init(), which would otherwise answer in place of the desktop.
    URLOpener::setRecorder({});
    const DesktopStandIn desktop(DesktopStandIn::Kind::noHandlers);
    QWidget window;
    window.resize(800, 600);
    window.show();
    for (int round = 0; round < 2; ++round) {
        QPointer<Sheet> sheet = Sheet::present(&window, new MailFeedbackView);
        // The answer comes from another program here, so the wait is longer than the default.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<Alert*>(), 10000);
        Alert* box = window.findChild<Alert*>();
        QCOMPARE(box->title(), "无法发送邮件");
        QTRY_VERIFY(!sheet);
        QTest::mouseClick(box->findChild<QPushButton*>("alertButton_好的"), Qt::LeftButton);
        QTRY_VERIFY(!window.findChild<Alert*>());
    }
    QCOMPARE(desktop.calls(), QStringList{"xdg-mime query default x-scheme-handler/mailto"});
}

QTEST_MAIN(FeedbackMailTest)
#include "tst_feedbackmail.moc"
