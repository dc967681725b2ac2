// The share sheet for exported files.
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "DesktopStandIn.h"
#include "TestSandbox.h"
#include "export/ui/ShareSheetView.h"
#include "platform/URLOpener.h"
#include "platform/files/ExportDirectory.h"
#include "platform/ui/Sheet.h"

// Tests what the user can do with an exported file: save a copy, open it, show its folder, or
// close the sheet. init() writes a small file and installs a recorder in URLOpener that notes each
// address instead of starting a program; cleanup() takes it out again. The test for a missing
// handler removes the recorder itself, to go through the real launching code. The last test is
// about several sheets in one window and which of them gives way to a newer one.
class ShareSheetTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    // The recorder captures this test object and is held in static state, so it must not stay
    // behind after a test.
    void cleanup() { URLOpener::setRecorder({}); }
    void savesACopyElsewhere();
    void opensAndRevealsTheFile();
    void withoutAHandlerSaysWhereTheFileIs_data();
    void withoutAHandlerSaysWhereTheFileIs();
    void aNewerFileReplacesThePresentersSheet();

private:
    QString m_file;
    QList<QUrl> m_opened;
};

// The file is written anew for each test and closed before use, so that its bytes are on disk when
// the sheet reads them.
void ShareSheetTest::init() {
    m_file = ExportDirectory::filePath("Journal_test.md");
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# 日记\n");
    file.close();
    m_opened.clear();
    // Returning true reports the address as opened, so no alert should follow.
    URLOpener::setRecorder({[this](const QUrl& url) {
                                m_opened << url;
                                return true;
                            },
                            {}});
}

void ShareSheetTest::savesACopyElsewhere() {
    ShareSheetView view({m_file});
    // The first file is selected from the start; saving needs no click in the list.
    QCOMPARE(view.selectedItem(), m_file);
    const QString destination = TestSandbox::root() + "/saved.md";
    QVERIFY(view.saveSelected(destination));
    QFile saved(destination);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("# 日记\n"));
    // A folder that doesn't exist makes saving return false; the view must not claim success.
    QVERIFY(!view.saveSelected(TestSandbox::root() + "/no/such/folder/x.md"));
}

void ShareSheetTest::opensAndRevealsTheFile() {
    ShareSheetView view({m_file});
    QTest::mouseClick(view.findChild<QPushButton*>("shareOpen"), Qt::LeftButton);
    QTest::mouseClick(view.findChild<QPushButton*>("shareReveal"), Qt::LeftButton);
    // Showing the file asks for its folder, not for the file. The order of the two addresses
    // follows the order of the clicks.
    QTRY_COMPARE(m_opened, (QList<QUrl>{QUrl::fromLocalFile(m_file),
                                        QUrl::fromLocalFile(ExportDirectory::path())}));
    // An alert could come after the addresses were recorded, so its absence is checked only after
    // a short wait.
    QTest::qWait(20);
    QVERIFY(!view.findChild<QMessageBox*>());
}

// With no program for the file or its folder, each button says so and where
// the file is. The desktop is real: its programs are stand-ins on PATH (no
// handler anywhere), or missing altogether.
void ShareSheetTest::withoutAHandlerSaysWhereTheFileIs_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("withXdgUtils");
    QTest::addColumn<QString>("title");
    // Two desktops times two buttons give four rows, each named after its button and desktop.
    for (const bool withXdgUtils : {true, false}) {
        const char* desktop = withXdgUtils ? "xdg-open finds no handler" : "no launcher at all";
        QTest::addRow("打开, %s", desktop) << "shareOpen" << withXdgUtils << "无法打开文件";
        QTest::addRow("在文件夹中显示, %s", desktop)
            << "shareReveal" << withXdgUtils << "无法显示文件夹";
    }
}

void ShareSheetTest::withoutAHandlerSaysWhereTheFileIs() {
    QFETCH(QString, button);
    QFETCH(bool, withXdgUtils);
    QFETCH(QString, title);
    // Takes out the recorder from init(), which would otherwise report success and hide the
    // missing handler.
    URLOpener::setRecorder({});
    // Must stay alive until the alert has come, because the launch it stands in for happens after
    // the click.
    const DesktopStandIn desktop(withXdgUtils ? DesktopStandIn::Kind::noHandlers
                                              : DesktopStandIn::Kind::noLauncher);
    QWidget window;
    window.resize(600, 800);
    window.show();
    ShareSheetView* view = ShareSheetView::present(&window, {m_file});
    QTest::mouseClick(view->findChild<QPushButton*>(button), Qt::LeftButton);
    // A generous limit, since an outside program may have to start and fail first.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QMessageBox*>("alert"), 10000);
    const QMessageBox* alert = window.findChild<QMessageBox*>("alert");
    QCOMPARE(alert->text(), title);
    // The title alone wouldn't help the user; the message must hold the full path so the file can
    // be found by hand.
    QVERIFY2(alert->informativeText().contains(m_file), qPrintable(alert->informativeText()));
    if (withXdgUtils)
        QCOMPARE(desktop.calls().size(), 1); // xdg-open was asked, and said no
}

// Two cards in the same window act as separate presenters. A new sheet replaces the earlier one of
// its own presenter and leaves the other card's sheet alone.
void ShareSheetTest::aNewerFileReplacesThePresentersSheet() {
    QWidget window;
    window.resize(600, 800);
    window.show();
    auto* card = new QWidget(&window);
    auto* otherCard = new QWidget(&window);
    ShareSheetView* first = ShareSheetView::present(card, {m_file});
    // Attached before the next sheet is presented, because the first one is dismissed within that
    // call and the signal would be missed.
    QSignalSpy firstClosed(Sheet::hosting(first), &Sheet::dismissed);
    ShareSheetView* other = ShareSheetView::present(otherCard, {m_file});
    QSignalSpy otherClosed(Sheet::hosting(other), &Sheet::dismissed);

    // Only the same presenter's sheet makes way.
    ShareSheetView* second = ShareSheetView::present(card, {m_file});
    QCOMPARE(firstClosed.size(), 1);
    QCOMPARE(otherClosed.size(), 0);
    QVERIFY(Sheet::hosting(second)->isVisible());

    // A sheet already closed is not closed a second time by the next one.
    QSignalSpy secondClosed(Sheet::hosting(second), &Sheet::dismissed);
    QTest::mouseClick(second->findChild<QPushButton*>("shareDone"), Qt::LeftButton);
    QCOMPARE(secondClosed.size(), 1);
    // The second sheet was closed by its button, so this call finds nothing to replace, and each
    // count must stay as it was.
    ShareSheetView::present(card, {m_file});
    QCOMPARE(secondClosed.size(), 1);
    QCOMPARE(firstClosed.size(), 1);
    QCOMPARE(otherClosed.size(), 0);
}

QTEST_MAIN(ShareSheetTest)
#include "tst_sharesheet.moc"
