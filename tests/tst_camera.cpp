// The camera cover: without a camera it says so and closes; a taken photo
// goes to the caller once, as JPEG, and the cover closes; 取消 only closes.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "PhotoFixtures.h"
#include "TestSandbox.h"
#include "photos/ui/CameraView.h"
#include "platform/ui/Sheet.h"

// Drives CameraView through its public calls and counts what reaches the capture callback and the
// dismissed signal. The first test asks for a real camera, goes on only when there is none, and
// shows the view inside a Sheet; the others build the view on the stack and give it an image or a
// click. The tests share no state, and each declares its counters before the view whose callback
// writes to them.
class CameraTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void withoutACameraSaysSoAndCloses();
    void handsTheTakenPhotoOverOnceThenCloses();
    void cancelTakesNothing();
};

void CameraTest::withoutACameraSaysSoAndCloses() {
    // The system is asked on another thread: the answer is never there at
    // once, and every caller waiting meanwhile gets it.
    std::optional<bool> available;
    // Both callbacks below add to this counter, so it reaches 2 only when each caller has been
    // answered.
    int answers = 0;
    QObject context;
    CameraView::checkAvailability(&context, [&](bool answer) {
        available = answer;
        ++answers;
    });
    CameraView::checkAvailability(&context, [&](bool) { ++answers; });
    // Holds only while no event loop has run: a value here would mean the callback was called from
    // inside checkAvailability().
    QVERIFY(!available);
    // Once both answers are in, the first callback has filled available, so it can be dereferenced
    // below.
    QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 15000);
    if (*available)
        QSKIP("this machine has a camera");
    QWidget window;
    window.resize(400, 600);
    window.show();
    int captures = 0;
    auto* camera = new CameraView([&](const QByteArray&) { ++captures; });
    QSignalSpy dismissed(camera, &CameraView::dismissed);
    Sheet* sheet = Sheet::present(&window, camera, Sheet::Style::fullScreenCover);
    QSignalSpy sheetClosed(sheet, &Sheet::dismissed);
    QVERIFY(!camera->hasCamera());
    QCOMPARE(camera->findChild<QLabel*>("cameraMessage")->text(),
             QString::fromUtf8("没有可用的相机"));
    QVERIFY(!camera->findChild<QPushButton*>("shutterButton")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(dismissed.size(), 1, CameraView::closeDelayWithoutCameraMs + 2000);
    QCOMPARE(sheetClosed.size(), 1);
    QCOMPARE(captures, 0);
}

void CameraTest::handsTheTakenPhotoOverOnceThenCloses() {
    QList<QByteArray> captured;
    bool closedBeforeCapture = false;
    CameraView camera([&](const QByteArray& jpeg) { captured << jpeg; });
    // Looks at the list at the moment of closing, so a cover that closes before it hands over the
    // photo sets the flag.
    connect(&camera, &CameraView::dismissed, this,
            [&] { closedBeforeCapture = captured.isEmpty(); });
    camera.handleCapturedImage(PhotoFixtures::twoColourImage(64, 48));
    camera.handleCapturedImage(PhotoFixtures::twoColourImage(64, 48)); // after closing: ignored
    QCOMPARE(captured.size(), 1);
    QVERIFY(!closedBeforeCapture);
    QVERIFY(PhotoFixtures::isJpeg(captured.first()));
    QImage decoded;
    QVERIFY(decoded.loadFromData(captured.first()));
    QCOMPARE(decoded.size(), QSize(64, 48));
}

void CameraTest::cancelTakesNothing() {
    int captures = 0;
    CameraView camera([&](const QByteArray&) { ++captures; });
    QSignalSpy dismissed(&camera, &CameraView::dismissed);
    QTest::mouseClick(camera.findChild<QPushButton*>("cameraCancelButton"), Qt::LeftButton);
    QCOMPARE(dismissed.size(), 1);
    QCOMPARE(captures, 0);
}

QTEST_MAIN(CameraTest)
#include "tst_camera.moc"
