// The share sheet for exported files.
#include <QFile>
#include <QPushButton>
#include <QtTest>

#include "TestSandbox.h"
#include "platform/ExportDirectory.h"
#include "platform/URLOpener.h"
#include "platform/ui/Sheet.h"
#include "settings/ui/ShareSheetView.h"

class ShareSheetTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup() { URLOpener::setRecorder({}); }
    void savesACopyElsewhere();
    void opensAndRevealsTheFile();
    void aNewerFileReplacesThePresentersSheet();

private:
    QString m_file;
    QList<QUrl> m_opened;
};

void ShareSheetTest::init() {
    m_file = ExportDirectory::filePath("Journal_test.md");
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# 日记\n");
    file.close();
    m_opened.clear();
    URLOpener::setRecorder({[this](const QUrl& url) {
                                m_opened << url;
                                return true;
                            },
                            {}});
}

void ShareSheetTest::savesACopyElsewhere() {
    ShareSheetView view({m_file});
    QCOMPARE(view.selectedItem(), m_file);
    const QString destination = TestSandbox::root() + "/saved.md";
    QVERIFY(view.saveSelected(destination));
    QFile saved(destination);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("# 日记\n"));
    QVERIFY(!view.saveSelected(TestSandbox::root() + "/no/such/folder/x.md"));
}

void ShareSheetTest::opensAndRevealsTheFile() {
    ShareSheetView view({m_file});
    QTest::mouseClick(view.findChild<QPushButton*>("shareOpen"), Qt::LeftButton);
    QTest::mouseClick(view.findChild<QPushButton*>("shareReveal"), Qt::LeftButton);
    QCOMPARE(m_opened, (QList<QUrl>{QUrl::fromLocalFile(m_file),
                                    QUrl::fromLocalFile(ExportDirectory::path())}));
}

void ShareSheetTest::aNewerFileReplacesThePresentersSheet() {
    QWidget window;
    window.resize(600, 800);
    window.show();
    auto* card = new QWidget(&window);
    auto* otherCard = new QWidget(&window);
    ShareSheetView* first = ShareSheetView::present(card, {m_file});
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
    ShareSheetView::present(card, {m_file});
    QCOMPARE(secondClosed.size(), 1);
    QCOMPARE(firstClosed.size(), 1);
    QCOMPARE(otherClosed.size(), 0);
}

QTEST_MAIN(ShareSheetTest)
#include "tst_sharesheet.moc"
