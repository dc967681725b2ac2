// Photo thumbnails and the image cache behind them: decoded at the size
// shown, cropped to the square, restored from the synced record when the file
// is missing, a placeholder when there is nothing to show.
#include <QFile>
#include <QPushButton>
#include <QtTest>

#include "JournalFixture.h"
#include "PhotoFixtures.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "models/PhotoStorage.h"
#include "photos/PhotoImageCache.h"
#include "photos/ui/PhotoFullScreenView.h"
#include "photos/ui/PhotoThumbnail.h"

using namespace PhotoFixtures;

// Exercises photo decoding at two levels: PhotoImageCache::decode directly on temporary files, and
// the thumbnail and full-screen widgets with photos from a journal fixture. Before each test init
// builds a new journal and empties the shared cache, so a test starts without images decoded by an
// earlier one. Loading ends later than show(), so the tests wait for isLoaded() before they look
// at pixels, except where an image must come from the cache at once. Pixel checks use a red and
// blue photo, which shows both cropping and turning.
class PhotoThumbnailTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls initMain before it creates the application object, so the sandbox is in place
    // before anything can ask for a path.
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void decodesAtTheSizeShown_data();
    void decodesAtTheSizeShown();
    void turnsPhotosUpright();
    void showsAStoredPhotoCroppedToTheSquare();
    void restoresAMissingFileFromItsRecord();
    void showsAPlaceholderWhenThereIsNoPhoto();
    void keepsItsSizeAtEveryUse_data();
    void keepsItsSizeAtEveryUse();
    void sharesOneDecodePerSize();
    void callsBackOnlyWhileTheViewLives();
    void fullScreenPhotoFitsWhole();
    void fullScreenWithoutAPhotoKeepsTurning();

private:
    std::unique_ptr<JournalFixture> m_journal;
};

void PhotoThumbnailTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
    PhotoImageCache::shared().clear();
}

void PhotoThumbnailTest::cleanup() {
    // Qt Test runs cleanup after a failed check too, so the journal is dropped before the next
    // init builds another.
    m_journal.reset();
}

void PhotoThumbnailTest::decodesAtTheSizeShown_data() {
    // The mode travels as an int and is cast back in the test, so the enum needs no metatype
    // declaration.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QSize>("result");
    // The photo is 1200 x 600.
    QTest::newRow("fill a square")
        << int(PhotoImageCache::Mode::fill) << QSize(80, 80) << QSize(80, 80);
    // The tighter side decides: 300/1200 is 0.25 and 300/600 is 0.5, so the photo is scaled by
    // 0.25 to 300 x 150.
    QTest::newRow("fit a box") << int(PhotoImageCache::Mode::fit) << QSize(300, 300)
                               << QSize(300, 150);
    // Here the width alone sets the scale: 400/1200 is a third, and a third of 600 is 200, far
    // below the 1600 allowed.
    QTest::newRow("fill a width") << int(PhotoImageCache::Mode::fillWidth) << QSize(400, 1600)
                                  << QSize(400, 200);
    QTest::newRow("never enlarged")
        << int(PhotoImageCache::Mode::fit) << QSize(5000, 5000) << QSize(1200, 600);
}

void PhotoThumbnailTest::decodesAtTheSizeShown() {
    QFETCH(int, mode);
    QFETCH(QSize, target);
    QFETCH(QSize, result);
    QTemporaryDir dir;
    const QString path = TestFiles::write(dir.path() + "/p.jpg", jpeg(twoColourImage(1200, 600)));
    const QImage image = PhotoImageCache::decode({path, target, PhotoImageCache::Mode(mode)});
    QCOMPARE(image.size(), result);
}

void PhotoThumbnailTest::turnsPhotosUpright() {
    QTemporaryDir dir;
    // The file holds 80 x 40 pixels plus an orientation that asks for a quarter turn clockwise.
    // Upright it is 40 x 80, which halves to 20 x 40; without the turn the same box would give 20
    // x 10.
    const QString path =
        TestFiles::write(dir.path() + "/r.jpg", jpegWithOrientation(twoColourImage(80, 40), 6));
    const QImage image = PhotoImageCache::decode({path, QSize(20, 40), PhotoImageCache::Mode::fit});
    QCOMPARE(image.size(), QSize(20, 40));
    // A clockwise turn brings the red left half to the top. The probes at rows 5 and 35 stay clear
    // of the colour change at row 20, where JPEG blurs the two.
    QVERIFY(near(image.pixelColor(10, 5), QColor(220, 20, 20)));
    QVERIFY(near(image.pixelColor(10, 35), QColor(20, 20, 220)));
}

void PhotoThumbnailTest::showsAStoredPhotoCroppedToTheSquare() {
    // A wide photo: red left half, blue right half; the square shows its centre.
    const QString name = m_journal->addPhoto(400, 200);
    PhotoThumbnail thumbnail(name, 64);
    QSignalSpy loaded(&thumbnail, &PhotoThumbnail::loaded);
    thumbnail.show();
    // The spy's wait() sees only signals sent while it waits. If the photo was loaded before that,
    // wait() times out and isLoaded() decides.
    QVERIFY(loaded.wait(5000) || thumbnail.isLoaded());
    const QImage image = thumbnail.image();
    // The image is held in device pixels, so a 64-point thumbnail on a screen with ratio 2 has 128
    // pixels a side.
    QCOMPARE(image.size(), QSize(64, 64) * thumbnail.devicePixelRatioF());
    QVERIFY(near(image.pixelColor(8, 32), QColor(220, 20, 20)));
    QVERIFY(near(image.pixelColor(56, 32), QColor(20, 20, 220)));
}

void PhotoThumbnailTest::restoresAMissingFileFromItsRecord() {
    const QString name = m_journal->addPhoto(100, 100);
    const QString path = PhotoStorage::photosDirectory() + '/' + name;
    // With the file gone, the synced record is the one source left for this photo.
    QFile::remove(path);
    PhotoThumbnail thumbnail(name, 80);
    thumbnail.show();
    QVERIFY(QFile::exists(path)); // written while the thumbnail looked for it
    QTRY_VERIFY(thumbnail.isLoaded());
}

void PhotoThumbnailTest::showsAPlaceholderWhenThereIsNoPhoto() {
    QFile::remove(PhotoStorage::photosDirectory() + "/junk.jpg");
    TestFiles::write(PhotoStorage::photosDirectory() + "/junk.jpg", "not an image");
    // Three ways to have no photo: a name without a file, a file that does not decode, and a name
    // that points out of the photos directory.
    for (const QString& name : {QStringLiteral("11111111-1111-1111-1111-111111111111.jpg"),
                                QStringLiteral("junk.jpg"), QStringLiteral("../escape.jpg")}) {
        PhotoThumbnail thumbnail(name, 80);
        thumbnail.show();
        // Leaves time for a decode to end; checked straight after show(), isLoaded() would be
        // false for a good photo as well.
        QTest::qWait(100);
        QVERIFY(!thumbnail.isLoaded());
        // The grey square fills the whole frame inside the rounded corners.
        QImage drawn(thumbnail.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the window's own background out of the
        // picture, which would otherwise fill the cut corners.
        thumbnail.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        QVERIFY(drawn.pixelColor(40, 10).alpha() > 0);
        QCOMPARE(drawn.pixelColor(0, 0).alpha(), 0); // the corner is cut
    }
}

void PhotoThumbnailTest::keepsItsSizeAtEveryUse_data() {
    QTest::addColumn<double>("side");
    for (double side : {44.0, 64.0, 80.0, 160.0})
        QTest::addRow("%d", int(side)) << side;
}

void PhotoThumbnailTest::keepsItsSizeAtEveryUse() {
    QFETCH(double, side);
    PhotoThumbnail thumbnail(m_journal->addPhoto(), side);
    // Checked before show() and before any decode, so the size comes from the side given and not
    // from the photo; a list does not jump as photos arrive.
    QCOMPARE(thumbnail.size(), QSize(int(side), int(side)));
    QCOMPARE(thumbnail.sizeHint(), QSize(int(side), int(side)));
}

void PhotoThumbnailTest::sharesOneDecodePerSize() {
    const QString name = m_journal->addPhoto();
    // The counter is compared with its value here, so decodes made before this point do not
    // matter.
    const int before = PhotoImageCache::shared().decodeCount();
    PhotoThumbnail a(name, 64);
    PhotoThumbnail b(name, 64);
    a.show();
    b.show();
    // Both thumbnails ask before the event loop runs, so the second has to join the first one's
    // decode rather than find a finished image.
    QTRY_VERIFY(a.isLoaded() && b.isLoaded());
    PhotoThumbnail c(name, 64);
    c.show();
    QVERIFY(c.isLoaded()); // from the cache at once
    QCOMPARE(PhotoImageCache::shared().decodeCount(), before + 1);
    PhotoThumbnail d(name, 160); // another size is another decode
    d.show();
    QTRY_VERIFY(d.isLoaded());
    QCOMPARE(PhotoImageCache::shared().decodeCount(), before + 2);
}

void PhotoThumbnailTest::callsBackOnlyWhileTheViewLives() {
    const QString name = m_journal->addPhoto();
    const PhotoImageCache::Request request{PhotoStorage::photosDirectory() + '/' + name,
                                           QSize(32, 32), PhotoImageCache::Mode::fill};
    QStringList calls;
    auto gone = std::make_unique<QObject>();
    QObject kept;
    PhotoImageCache::shared().load(request, gone.get(), [&](const QImage&) { calls << "gone"; });
    PhotoImageCache::shared().load(request, &kept, [&](const QImage&) { calls << "kept"; });
    // The first context object goes before control returns to the event loop, so its callback is
    // still pending and must be dropped, while the same request still serves the other.
    gone.reset();
    QTRY_COMPARE(calls, QStringList{"kept"});

    // The views rely on it: one closed while its photo decodes is left alone.
    auto* closed = new PhotoThumbnail(name, 48);
    closed->show();
    delete closed;
    PhotoThumbnail shown(name, 48);
    shown.show();
    // A second thumbnail of the same photo and size must still load after the first was deleted in
    // the middle of its request.
    QTRY_VERIFY(shown.isLoaded());
}

void PhotoThumbnailTest::fullScreenPhotoFitsWhole() {
    const QString name = m_journal->addPhoto(1000, 250);
    PhotoFullScreenView view(name);
    view.resize(400, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.isLoaded());
    // Decoded to fit the area, not at full size; the whole width shows.
    auto* area = view.findChild<QWidget*>("photoArea");
    QVERIFY(!view.findChild<QWidget*>("progressView")->isVisible());
    const QImage drawn = area->grab().toImage();
    const int middle = drawn.height() / 2;
    // At 400 wide the 1000 x 250 photo is drawn 400 x 100. Red near the left edge and blue near
    // the right one show that it spans the area.
    QVERIFY(near(drawn.pixelColor(2, middle), QColor(220, 20, 20)));
    QVERIFY(near(drawn.pixelColor(drawn.width() - 3, middle), QColor(20, 20, 220)));
    // Letter-boxed above and below.
    QVERIFY(!near(drawn.pixelColor(drawn.width() / 4, 5), QColor(220, 20, 20)));
}

void PhotoThumbnailTest::fullScreenWithoutAPhotoKeepsTurning() {
    PhotoFullScreenView view(QStringLiteral("22222222-2222-2222-2222-222222222222.jpg"));
    view.resize(400, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(100);
    QVERIFY(!view.isLoaded());
    QVERIFY(view.findChild<QWidget*>("progressView")->isVisible());
    QSignalSpy closed(&view, &PhotoFullScreenView::closeRequested);
    // The close button has to work while the progress view is still turning, or a photo that does
    // not arrive would trap the user.
    QTest::mouseClick(view.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    QCOMPARE(closed.size(), 1);
}

QTEST_MAIN(PhotoThumbnailTest)
#include "tst_photothumbnail.moc"
