// Sheets and the keyboard. Text typed into a sheet and not saved is thrown
// away only when the user says so: Esc keeps the sheet, as a click beside it
// does, and quitting (Ctrl+Q or closing the window) asks first. A new sheet
// takes the keyboard without drawing focus frames.
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include "JournalFixture.h"
#include "Settle.h"
#include "TestSandbox.h"
#include "ai/AISettings.h"
#include "app/ui/MainWindow.h"
#include "chat/ui/AIChatView.h"
#include "entries/ui/EntryEditorView.h"
#include "journal/ui/JournalDatePickerSheet.h"
#include "models/JournalEntry.h"
#include "notebooks/ui/NotebookEditorSheet.h"
#include "photos/ui/PhotoFullScreenView.h"
#include "platform/Environment.h"
#include "platform/ui/Sheet.h"
#include "theme/ThemeManager.h"

namespace {

QWidget* alertOver(QWidget* window) {
    for (QWidget* alert : window->findChildren<QWidget*>(QStringLiteral("alert"))) {
        if (alert->isVisible())
            return alert;
    }
    return nullptr;
}

QString typedText(QWidget* field) {
    const QByteArray property = field->metaObject()->indexOfProperty("plainText") >= 0
                                    ? QByteArrayLiteral("plainText")
                                    : QByteArrayLiteral("text");
    return field->property(property.constData()).toString();
}

} // namespace

class SheetKeyboardTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void typedTextIsKept_data();
    void typedTextIsKept();
    void newSheetDrawsNoFocusFrame_data();
    void newSheetDrawsNoFocusFrame();
    void typingAtOnceReachesItsField_data();
    void typingAtOnceReachesItsField();
    void fieldHasTheKeysOnceTheWindowIsActive_data();
    void fieldHasTheKeysOnceTheWindowIsActive();

private:
    // Presents the screen in a sheet over the window; returns the field to type in.
    QWidget* present(const QString& screen);

    std::unique_ptr<JournalFixture> m_journal;
    std::unique_ptr<AISettings> m_aiSettings;
    std::unique_ptr<MainWindow> m_window;
    QPointer<Sheet> m_sheet;
};

void SheetKeyboardTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
    m_aiSettings = std::make_unique<AISettings>();
    m_window = std::make_unique<MainWindow>(
        Environment{m_journal->context(), m_journal->themeManager(), m_aiSettings.get()});
    m_window->resize(430, 900);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void SheetKeyboardTest::cleanup() {
    m_window.reset();
    settle();
    m_aiSettings.reset();
    m_journal.reset();
}

QWidget* SheetKeyboardTest::present(const QString& screen) {
    QWidget* content = nullptr;
    QString field;
    if (screen == QLatin1String("entry editor")) {
        JournalEntry* entry = m_journal->addEntry(QStringLiteral("写好的"));
        content = new EntryEditorView(entry, m_journal->themeManager(), m_journal->context());
        field = QStringLiteral("textEditor");
    } else if (screen == QLatin1String("AI chat")) {
        content = new AIChatView(
            m_aiSettings.get(), QString(),
            Environment{m_journal->context(), m_journal->themeManager(), m_aiSettings.get()});
        field = QStringLiteral("messageInput");
    } else {
        content = new NotebookEditorSheet(
            QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"),
            [](const QString&, const QString&, const QString&) { return true; });
        field = QStringLiteral("nameField");
    }
    m_sheet = Sheet::present(m_window.get(), content);
    settle();
    return content->findChild<QWidget*>(field);
}

void SheetKeyboardTest::typedTextIsKept_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("way");
    for (const char* screen : {"entry editor", "AI chat", "notebook editor"}) {
        for (const char* way : {"Esc", "Ctrl+Q", "close the window"})
            QTest::addRow("%s, %s", screen, way) << QString::fromUtf8(screen) << QString(way);
    }
}

void SheetKeyboardTest::typedTextIsKept() {
    QFETCH(QString, screen);
    QFETCH(QString, way);
    QWidget* field = present(screen);
    QVERIFY(field);

    // Nothing typed yet: Esc closes the sheet.
    if (way == QLatin1String("Esc")) {
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY2(!m_sheet, "Esc no longer closes a sheet with nothing typed");
        field = present(screen);
    }

    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("draft, not saved"));
    const QString typed = typedText(field);
    QVERIFY(typed.contains(QStringLiteral("draft, not saved")));
    QVERIFY(m_sheet->content()->property("hasUnsavedChanges").toBool());

    const auto leave = [&] {
        if (way == QLatin1String("Esc"))
            QTest::keyClick(field, Qt::Key_Escape);
        else if (way == QLatin1String("Ctrl+Q"))
            QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
        else
            m_window->close();
        settle();
    };
    leave();
    QVERIFY2(m_window->isVisible(), "the window closed over the typed text");
    QVERIFY2(m_sheet && m_sheet->isVisible(), "the sheet closed over the typed text");
    QCOMPARE(typedText(field), typed);
    if (way == QLatin1String("Esc")) {
        QVERIFY(!alertOver(m_window.get()));
        return;
    }

    // Quitting asks; staying keeps everything as it was.
    QWidget* alert = alertOver(m_window.get());
    QVERIFY2(alert, "quitting did not ask");
    auto* stay = alert->findChild<QPushButton*>(QStringLiteral("alertButton_继续编辑"));
    QVERIFY(stay);
    stay->click();
    settle();
    QVERIFY(m_window->isVisible() && m_sheet && m_sheet->isVisible());
    QCOMPARE(typedText(field), typed);
    QCOMPARE(QApplication::focusWidget(), field); // typing goes on where it was

    // Quitting all the same closes the window.
    leave();
    alert = alertOver(m_window.get());
    QVERIFY(alert);
    alert->findChild<QPushButton*>(QStringLiteral("alertButton_退出"))->click();
    QTRY_VERIFY(!m_window->isVisible());
}

void SheetKeyboardTest::newSheetDrawsNoFocusFrame_data() {
    QTest::addColumn<QString>("screen");
    QTest::newRow("entry editor, 取消") << "entry editor";
    QTest::newRow("date picker, 取消") << "date picker";
    QTest::newRow("full-screen photo, 关闭") << "full-screen photo";
}

// The first button of a new sheet looks as it does without the focus: the
// sheet has the keyboard, but no key was pressed to move it there. The user
// has used Tab in the window before, so the window draws focus frames.
void SheetKeyboardTest::newSheetDrawsNoFocusFrame() {
    QFETCH(QString, screen);
    QTest::keyClick(m_window.get(), Qt::Key_Tab);
    QWidget* content = nullptr;
    Sheet::Style style = Sheet::Style::sheet;
    QString buttonName = QStringLiteral("cancelButton");
    if (screen == QLatin1String("entry editor")) {
        content = new EntryEditorView(m_journal->addEntry(QStringLiteral("写好的")),
                                      m_journal->themeManager(), m_journal->context());
    } else if (screen == QLatin1String("date picker")) {
        content =
            new JournalDatePickerSheet(QDate(2025, 3, 8), m_journal->themeManager()->current());
    } else {
        content = new PhotoFullScreenView(m_journal->addPhoto());
        style = Sheet::Style::fullScreenCover;
        buttonName = QStringLiteral("closeButton");
    }
    m_sheet = Sheet::present(m_window.get(), content, style);
    settle();
    auto* button = content->findChild<QPushButton*>(buttonName);
    QVERIFY(button);
    QVERIFY2(m_sheet->isAncestorOf(QApplication::focusWidget()) ||
                 QApplication::focusWidget() == m_sheet,
             "the keyboard stayed with the screen under the sheet");
    const QImage asPresented = button->grab().toImage();
    m_sheet->setFocus();
    settle();
    QVERIFY(!button->hasFocus());
    QCOMPARE(asPresented, button->grab().toImage());
}

void SheetKeyboardTest::typingAtOnceReachesItsField_data() {
    QTest::addColumn<QString>("screen");
    for (const char* screen : {"AI chat", "notebook editor"})
        QTest::newRow(screen) << QString::fromUtf8(screen);
}

// Opened and typed into straight away, with no click into the field.
void SheetKeyboardTest::typingAtOnceReachesItsField() {
    QFETCH(QString, screen);
    QWidget* field = present(screen);
    QVERIFY(field);
    QVERIFY(QApplication::focusWidget());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("trip"));
    QCOMPARE(typedText(field), QStringLiteral("trip"));
}

void SheetKeyboardTest::fieldHasTheKeysOnceTheWindowIsActive_data() {
    QTest::addColumn<QString>("screen");
    for (const char* screen : {"entry editor", "AI chat", "notebook editor"})
        QTest::newRow(screen) << QString::fromUtf8(screen);
}

// Without a window manager the window becomes active only after the click
// that opened the sheet: the keys go where they go when it is active at once
// (the notebook's name field, say), not to the sheet around them.
void SheetKeyboardTest::fieldHasTheKeysOnceTheWindowIsActive() {
    QFETCH(QString, screen);
    QVERIFY(m_window->isActiveWindow());
    present(screen);
    QVERIFY(m_sheet->isAncestorOf(QApplication::focusWidget()));
    const QString expected = QApplication::focusWidget()->objectName();
    m_sheet->accept();
    settle();

    QWidget elsewhere; // has the keys while the sheet comes
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QWidget* field = present(screen);
    QVERIFY(field);
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTRY_VERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), expected);
    if (QApplication::focusWidget() == field) {
        QTest::keyClicks(field, QStringLiteral("trip"));
        QCOMPARE(typedText(field), QStringLiteral("trip"));
    }
}

QTEST_MAIN(SheetKeyboardTest)
#include "tst_sheetkeyboard.moc"
