// Every alert that can destroy something, answered from the keyboard: Return,
// Enter and Space choose 取消, which is the default and holds the focus, so
// the entry, notebook or reflection is still there afterwards.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

#include "HostWindow.h"
#include "JournalFixture.h"
#include "OnScreen.h"
#include "Settle.h"
#include "TestSandbox.h"
#include "app/ui/ContentView.h"
#include "app/ui/iPadContentView.h"
#include "entries/ui/EntryCardView.h"
#include "entries/ui/EntryDetailView.h"
#include "journal/ui/JournalView.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "notebooks/ui/NotebookFlows.h"
#include "notebooks/ui/NotebookListView.h"
#include "platform/Device.h"
#include "platform/Environment.h"
#include "store/ModelContext.h"

// One test runs over fifteen rows, five alerts times three keys. A row builds a fresh journal,
// opens its alert through the view or flow that owns it, sends the key to the focused button, and
// then checks the entry, the notebook, the reflection and the store. Single views sit in m_window,
// while the notebook alerts need the whole ContentView in m_root.
class DestructiveAlertsTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void keysNeverDestroy_data();
    void keysNeverDestroy();

private:
    Environment environment() const {
        return Environment{m_journal->context(), m_journal->themeManager(), nullptr};
    }
    QWidget* host();

    std::unique_ptr<JournalFixture> m_journal;
    std::unique_ptr<HostWindow> m_window;
    std::unique_ptr<ContentView> m_root;
};

void DestructiveAlertsTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
}

// Also runs after a failed check, when the alert may still be open, so that is closed first. The
// journal goes last, because the views were given its context, its theme manager and its entry.
void DestructiveAlertsTest::cleanup() {
    if (QMessageBox* alert = openAlert())
        alert->close();
    m_root.reset();
    m_window.reset();
    settle();
    m_journal.reset();
}

// The caller adds its view to the window's layout, which makes the window the view's owner.
// m_window holds one window, so a second call would delete the first together with its view.
QWidget* DestructiveAlertsTest::host() {
    m_window = std::make_unique<HostWindow>();
    m_window->showExposed();
    return m_window.get();
}

void DestructiveAlertsTest::keysNeverDestroy_data() {
    QTest::addColumn<QString>("alert");
    QTest::addColumn<int>("key");
    for (const char* alert :
         {"entry card", "entry detail", "notebook list", "notebook sidebar", "reflection"}) {
        for (const auto& [name, key] :
             {std::pair{"Return", Qt::Key_Return}, std::pair{"Enter", Qt::Key_Enter},
              std::pair{"Space", Qt::Key_Space}}) {
            // The key travels as an int to match the column's type and is cast back to Qt::Key
            // before the press.
            QTest::addRow("%s, %s", alert, name) << QString::fromUtf8(alert) << int(key);
        }
    }
}

void DestructiveAlertsTest::keysNeverDestroy() {
    QFETCH(QString, alert);
    QFETCH(int, key);
    Notebook* notebook = m_journal->notebook();
    JournalEntry* entry = m_journal->addEntry(QStringLiteral("还在"));
    entry->setAiReflectText(QStringLiteral("反思还在"));
    // Saved before the alert opens, so that hasChanges() at the end speaks only of what the key
    // caused.
    m_journal->context()->save();
    int deletes = 0;

    if (alert == QLatin1String("entry card") || alert == QLatin1String("reflection")) {
        auto* card = new EntryCardView(
            entry, Qt::red, {}, [&deletes] { ++deletes; }, 0, environment());
        host()->layout()->addWidget(card);
        settle();
        if (alert == QLatin1String("entry card"))
            card->requestDelete();
        else
            card->requestDeleteReflect();
    } else if (alert == QLatin1String("entry detail")) {
        auto* detail = new EntryDetailView(entry, m_journal->themeManager(), m_journal->context());
        host()->layout()->addWidget(detail);
        settle();
        detail->requestDelete();
    } else {
        const bool pad = alert == QLatin1String("notebook sidebar");
        // Set before the ContentView is built, since the row then looks inside it for the view
        // that belongs to this idiom: the iPad view or the notebook list.
        Device::setIdiom(pad ? UserInterfaceIdiom::pad : UserInterfaceIdiom::phone);
        m_root = std::make_unique<ContentView>(environment());
        m_root->resize(pad ? QSize(1100, 800) : QSize(430, 900));
        m_root->show();
        settle();
        if (pad)
            m_root->findChild<iPadContentView*>()->flows()->presentDeleteAlert(notebook);
        else
            m_root->findChild<NotebookListView*>()->flows()->presentDeleteAlert(notebook);
    }
    settle();

    QMessageBox* box = openAlert();
    QVERIFY(box);
    auto* cancel = box->findChild<QPushButton*>(QStringLiteral("alertButton_取消"));
    auto* destroy = box->findChild<QPushButton*>(QStringLiteral("alertButton_删除"));
    QVERIFY(cancel && destroy);
    // Three ways to 删除 are ruled out: Return goes to a dialog's default button, Tab reaches only
    // buttons that accept focus, and an auto-default button can take over as the default.
    QCOMPARE(box->defaultButton(), cancel);
    QCOMPARE(destroy->focusPolicy(), Qt::NoFocus);
    QVERIFY(!destroy->isDefault() && !destroy->autoDefault());
    box->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // can only be checked after this wait.
    QVERIFY(QTest::qWaitForWindowActive(box));
    QCOMPARE(QApplication::focusWidget(), cancel);

    // The key goes to whatever holds the focus, as on a real keyboard, and not to the cancel
    // button by name.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    settle();

    QVERIFY2(!openAlert(), "the key answered the alert with 取消");
    QCOMPARE(deletes, 0);
    QVERIFY(!entry->isDeleted());
    QVERIFY(!notebook->isDeleted());
    QCOMPARE(entry->aiReflectText(), QStringLiteral("反思还在"));
    // Fetched from the context again, so the entry is still found there and not just alive through
    // the pointer.
    QCOMPARE(m_journal->context()->fetch<JournalEntry>()->size(), 1);
    QVERIFY(!m_journal->context()->hasChanges());
}

QTEST_MAIN(DestructiveAlertsTest)
#include "tst_destructivealerts.moc"
