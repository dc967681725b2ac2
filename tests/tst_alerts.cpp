// Alerts are a layer inside the window they are shown over: on a phone-sized
// and a tablet-sized window they stay inside it, and a long reason is shown
// whole, every line of it drawn. Before any window exists a notice is a small
// window of its own, in Chinese.
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtTest>

#include <sqlite3.h>

#include "HostWindow.h"
#include "JournalFixture.h"
#include "OnScreen.h"
#include "Settle.h"
#include "TestSandbox.h"
#include "journal/JournalViewState.h"
#include "journal/ui/JournalView.h"
#include "platform/Environment.h"
#include "platform/Pasteboard.h"
#include "platform/ui/Alert.h"
#include "store/UserSave.h"

namespace {

constexpr int kMargin = 16; // an alert keeps at least this much of the window beside it

// A reason as long as the store may give, with a path that has no space to
// break at.
QString longReason() {
    QString reason =
        QStringLiteral("无法开始写入: 存储文件正被另一个程序占用（database is locked）。"
                       "文件：/home/someone/.local/share/Quillmere/default.store；");
    while (reason.size() < 200)
        reason += QStringLiteral("请关闭正在使用它的程序后再试。");
    return reason.left(200);
}

// The alert shown over `window`: what it draws on (its panel) and the labels
// holding its texts.
QWidget* alertOver(QWidget* window) {
    if (window->objectName() == QLatin1String("alert"))
        return window; // a window of its own
    for (QWidget* alert : window->findChildren<QWidget*>(QStringLiteral("alert"))) {
        if (alert->isVisible())
            return alert;
    }
    return nullptr;
}

QWidget* panelOf(QWidget* alert) {
    auto* panel = alert->findChild<QWidget*>(QStringLiteral("alertPanel"));
    return panel ? panel : alert;
}

QRect globalRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// How many lines `label`'s text takes at its width, broken as the platform
// breaks it (inside a word when a word is wider than a line).
int linesOf(const QLabel* label) {
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width());
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// Bands of rows holding ink (pixels much darker than the card) inside
// `area` of `image`: one per drawn line of dark text.
int inkedBands(const QImage& image, const QRect& area) {
    int bands = 0;
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool inked = false;
        for (int x = area.left(); x <= area.right() && !inked; ++x)
            inked = image.pixelColor(x, y).lightness() < 150;
        if (inked && !inBand)
            ++bands;
        inBand = inked;
    }
    return bands;
}

} // namespace

class AlertsTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void cleanup();
    void longReasonFitsTheWindowWhole_data();
    void longReasonFitsTheWindowWhole();
    void noticeBeforeAnyWindowIsChineseAndWraps();
    void copyTakesTheTitleAndMessage();

private:
    void checkShownWhole(QWidget* window, const QString& text, int margin = kMargin);

    std::unique_ptr<HostWindow> m_window;
    std::unique_ptr<JournalFixture> m_journal;
    sqlite3* m_locker = nullptr;
};

void AlertsTest::cleanup() {
    if (m_locker) {
        sqlite3_exec(m_locker, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_locker);
        m_locker = nullptr;
    }
    m_window.reset();
    settle();
    m_journal.reset();
}

void AlertsTest::longReasonFitsTheWindowWhole_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("lockedStore");
    for (const QSize size : {QSize(390, 844), QSize(1180, 820)}) {
        const QByteArray name =
            QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
        QTest::newRow(name + ", 200-character reason") << size << false;
        QTest::newRow(name + ", post into a locked store") << size << true;
    }
}

// Reproduced as a user meets it: another program holds the store and the
// post fails; and with the longest reason the store gives.
void AlertsTest::longReasonFitsTheWindowWhole() {
    QFETCH(QSize, size);
    QFETCH(bool, lockedStore);
    m_window = std::make_unique<HostWindow>(size);
    m_window->showExposed();
    QString text;
    if (lockedStore) {
        m_journal = std::make_unique<JournalFixture>();
        auto* view = new JournalView(
            m_journal->notebook(), [] {},
            Environment{m_journal->context(), m_journal->themeManager(), nullptr});
        m_window->layout()->addWidget(view);
        settle();
        QCOMPARE(sqlite3_open(m_journal->storePath().toUtf8().constData(), &m_locker), SQLITE_OK);
        QCOMPARE(sqlite3_exec(m_locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        view->state()->setInputExpanded(true);
        view->state()->setInputText(QStringLiteral("海边的风"));
        view->postEntry();
        settle();
        QWidget* alert = alertOver(m_window.get());
        QVERIFY2(alert, "the failed post is not reported over the window");
        for (const QLabel* label : panelOf(alert)->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("保存失败：")))
                text = label->text();
        }
        QVERIFY2(text.size() > 12, qPrintable(text));
    } else {
        text = UserSave::failureText(longReason());
        Alert::presentNotice(m_window.get(), text);
        settle();
    }
    checkShownWhole(m_window.get(), text);
}

void AlertsTest::checkShownWhole(QWidget* window, const QString& text, int margin) {
    QWidget* alert = alertOver(window);
    QVERIFY(alert);
    QWidget* panel = panelOf(alert);
    const QRect inside = globalRect(window).adjusted(margin, margin, -margin, -margin);
    QVERIFY2(inside.contains(globalRect(panel)),
             qPrintable(QStringLiteral("alert at %1,%2 %3×%4 in a %5×%6 window")
                            .arg(globalRect(panel).x() - globalRect(window).x())
                            .arg(globalRect(panel).y() - globalRect(window).y())
                            .arg(panel->width())
                            .arg(panel->height())
                            .arg(window->width())
                            .arg(window->height())));

    const QImage shot = window->grab().toImage();
    bool found = false;
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text() != text)
            continue;
        found = true;
        QVERIFY(globalRect(panel).contains(globalRect(label)));
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                 "the label is shorter than its text");
        const QRect area(label->mapTo(window, QPoint(0, 0)), label->size());
        const int lines = linesOf(label);
        QVERIFY(lines >= 2);
        QCOMPARE(inkedBands(shot, area), lines);
    }
    QVERIFY2(found, "no label shows the whole text");
}

// The "already running" and start-up failure notices: a window of a sane
// width whose text wraps, answered with 好的 (no Qt "OK").
void AlertsTest::noticeBeforeAnyWindowIsChineseAndWraps() {
    const QString text =
        QStringLiteral("Quillmere 已在运行，正在使用这份日记（/home/someone/.local/share/Quillmere/"
                       "Quillmere/default.store）。请切换到已打开的 Quillmere 窗口。");
    bool checked = false;
    QTimer::singleShot(0, this, [&] {
        // Answered whatever the checks find, so that the test goes on.
        const auto answer = qScopeGuard([] {
            for (Alert* alert : openAlerts())
                alert->reject();
        });
        const QList<Alert*> alerts = openAlerts();
        QCOMPARE(alerts.size(), 1);
        Alert* alert = alerts.first();
        QVERIFY(alert->isWindow());
        QVERIFY2(alert->width() >= 300 && alert->width() <= 480,
                 qPrintable(QString::number(alert->width())));
        QStringList buttons;
        for (const QPushButton* button : alert->findChildren<QPushButton*>())
            buttons << button->text();
        QCOMPARE(buttons, QStringList{QStringLiteral("好的")});
        checkShownWhole(alert, text, 0);
        checked = true;
    });
    Alert::runNotice(text);
    QVERIFY(checked);
    QVERIFY(openAlerts().isEmpty());
}

// The texts cannot be selected with the mouse; Ctrl+C copies them (a path
// in a message, for one).
void AlertsTest::copyTakesTheTitleAndMessage() {
    m_window = std::make_unique<HostWindow>();
    m_window->showExposed();
    Alert* alert = Alert::present(m_window.get(), QStringLiteral("无法打开文件"),
                                  QStringLiteral("文件在：/tmp/Journal.md"),
                                  {{QStringLiteral("好"), Alert::Action::Role::cancel, {}}});
    settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Pasteboard::string(), QStringLiteral("无法打开文件\n文件在：/tmp/Journal.md"));
    QVERIFY(alert->isVisible());
}

QTEST_MAIN(AlertsTest)
#include "tst_alerts.moc"
