// Photo import: the JPEG re-encoding rule, decoding of PNG, EXIF-rotated JPEG
// and HEIC photos, the nine-photo limit, and the importer that encodes off
// the main thread and stores through the photo store.
#include <QDir>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "PhotoFixtures.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "models/PhotoAsset.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "photos/PhotoCompression.h"
#include "photos/PhotoDecoder.h"
#include "photos/PhotoImporter.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

using namespace PhotoFixtures;

class PhotoImportTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void reencodingLowersTheQuality_data();
    void reencodingLowersTheQuality();
    void qualitiesStepDownToNearZero();
    void realEncodingKeepsTheSize();
    void decodesPhotoFormats();
    void appliesExifOrientation();
    void decodesHeic();
    void refusesHeicLargerThanItSays();
    void rejectsWhatIsNoImage_data();
    void rejectsWhatIsNoImage();
    void keepsTheFirstNinePicked_data();
    void keepsTheFirstNinePicked();
    void importerStoresInOrderAndSkipsFailures();
    void importerEncodesOffTheMainThread();
    void importerStoresCapturedPhoto();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
};

void PhotoImportTest::init() {
    QDir(Paths::documentsDirectory()).removeRecursively();
    m_dir = std::make_unique<QTemporaryDir>();
    QString error;
    m_container = QuillmereSchema::openContainer(m_dir->path() + "/default.store", &error);
    QVERIFY2(m_container, qPrintable(error));
    PhotoStorage::setModelContext(m_container->mainContext());
}

void PhotoImportTest::cleanup() {
    PhotoStorage::setModelContext(nullptr);
    m_container.reset();
}

void PhotoImportTest::reencodingLowersTheQuality_data() {
    QTest::addColumn<QList<int>>("sizes"); // what each encoding gives, -1 for no data
    QTest::addColumn<int>("encodings");
    QTest::addColumn<int>("resultSize"); // -1: nothing stored
    const int limit = int(PhotoCompression::sizeLimit);
    QTest::newRow("first encoding fits") << QList<int>{900000} << 1 << 900000;
    QTest::newRow("exactly the limit fits") << QList<int>{limit} << 1 << limit;
    QTest::newRow("one byte over tries again") << QList<int>{limit + 1, 1000} << 2 << 1000;
    QTest::newRow("second encoding fits") << QList<int>{2000000, 900000} << 2 << 900000;
    QTest::newRow("never fits: ninth is kept")
        << QList<int>{9000000, 8000000, 7000000, 6000000, 5000000,
                      4000000, 3000000, 2500000, 2000000}
        << 9 << 2000000;
    QTest::newRow("no data at first") << QList<int>{-1} << 1 << -1;
    QTest::newRow("no data later drops the photo") << QList<int>{2000000, 1500000, -1} << 3 << -1;
}

void PhotoImportTest::reencodingLowersTheQuality() {
    QFETCH(QList<int>, sizes);
    QFETCH(int, encodings);
    QFETCH(int, resultSize);
    int calls = 0;
    const auto result =
        PhotoCompression::compressForStorage([&](double) -> std::optional<QByteArray> {
            // Past the table, an encoder that stays too large.
            const int size = calls < sizes.size() ? sizes[calls] : 9999999;
            ++calls;
            if (size < 0)
                return std::nullopt;
            return QByteArray(size, 'x');
        });
    QCOMPARE(calls, encodings);
    QCOMPARE(result ? int(result->size()) : -1, resultSize);
}

void PhotoImportTest::qualitiesStepDownToNearZero() {
    QList<double> qualities;
    PhotoCompression::compressForStorage([&](double quality) -> std::optional<QByteArray> {
        qualities.append(quality);
        return QByteArray(2000000, 'x');
    });
    QCOMPARE(qualities.size(), 9);
    const double expected[] = {0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2};
    for (int i = 0; i < 7; ++i)
        QVERIFY(std::abs(qualities[i] - expected[i]) < 1e-9);
    QVERIFY(qualities[7] > 0.1);            // the eighth is still above the floor
    QVERIFY(std::abs(qualities[8]) < 1e-9); // the ninth is near 0
    QCOMPARE(PhotoCompression::writerQuality(qualities[0]), 80);
    QCOMPARE(PhotoCompression::writerQuality(qualities[7]), 10);
    QCOMPARE(PhotoCompression::writerQuality(qualities[8]), 0);
}

void PhotoImportTest::realEncodingKeepsTheSize() {
    // Noise stays above 1 MiB at 0.8, so the loop lowers the quality.
    const QImage noise = noiseImage(1600, 1200);
    int encodings = 0;
    const auto counted = PhotoCompression::compressForStorage([&](double quality) {
        ++encodings;
        return PhotoCompression::encodeJpeg(noise, quality);
    });
    QVERIFY(counted);
    QVERIFY(encodings > 1);
    QVERIFY(counted->size() <= PhotoCompression::sizeLimit || encodings == 9);
    QVERIFY(isJpeg(*counted));
    const auto decoded = PhotoDecoder::decode(*counted);
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), noise.size()); // never resized

    // A small photo is stored from the first encoding.
    const auto small = PhotoCompression::compressForStorage(twoColourImage(64, 32));
    QVERIFY(small && isJpeg(*small));
    QCOMPARE(*small, *PhotoCompression::encodeJpeg(twoColourImage(64, 32), 0.8));
}

void PhotoImportTest::decodesPhotoFormats() {
    const QImage source = twoColourImage(40, 20);
    for (const QByteArray& bytes : {png(source), jpeg(source)}) {
        const auto image = PhotoDecoder::decode(bytes);
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(40, 20));
        QVERIFY(near(image->pixelColor(5, 10), QColor(220, 20, 20)));
        QVERIFY(near(image->pixelColor(35, 10), QColor(20, 20, 220)));
    }
}

void PhotoImportTest::appliesExifOrientation() {
    // Orientation 6: the stored picture is shown turned 90° clockwise, so the
    // stored left half (red) ends up on top.
    const auto image = PhotoDecoder::decode(jpegWithOrientation(twoColourImage(40, 20), 6));
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(20, 40));
    QVERIFY(near(image->pixelColor(10, 5), QColor(220, 20, 20)));
    QVERIFY(near(image->pixelColor(10, 35), QColor(20, 20, 220)));

    // And it is stored upright: the JPEG written for storage has no orientation left to apply.
    const auto stored = PhotoImporter::prepareData(jpegWithOrientation(twoColourImage(40, 20), 6));
    QVERIFY(stored);
    QImage plain;
    QVERIFY(plain.loadFromData(*stored, "JPEG"));
    QCOMPARE(plain.size(), QSize(20, 40));
}

void PhotoImportTest::decodesHeic() {
    const QByteArray bytes = heic(twoColourImage(64, 48));
    if (bytes.isEmpty())
        QSKIP("this libheif has no HEVC encoder to make the fixture");
    QVERIFY(PhotoDecoder::isHeif(bytes));
    QVERIFY(!PhotoDecoder::isHeif(jpeg(twoColourImage(8, 8))));
    const auto image = PhotoDecoder::decode(bytes);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(64, 48));
    QVERIFY(near(image->pixelColor(8, 24), QColor(220, 20, 20)));
    QVERIFY(near(image->pixelColor(56, 24), QColor(20, 20, 220)));

    // Picked HEIC photos are stored as JPEG.
    const QString path = TestFiles::write(m_dir->path() + "/IMG_0001.HEIC", bytes);
    const auto stored = PhotoImporter::prepareFile(path);
    QVERIFY(stored && isJpeg(*stored));
}

// A small file whose picture decodes far larger than its header says (a
// decompression bomb) is refused, as over-large pictures of other formats are.
void PhotoImportTest::refusesHeicLargerThanItSays() {
    QImage tall(600, 2400, QImage::Format_RGB888);
    tall.fill(Qt::white);
    QByteArray bytes = heic(tall);
    if (bytes.isEmpty())
        QSKIP("this libheif has no HEVC encoder to make the fixture");
    // The header's size (the "ispe" box) now claims 64×64.
    const qsizetype ispe = bytes.indexOf("ispe");
    QVERIFY(ispe > 0);
    const char small[8] = {0, 0, 0, 64, 0, 0, 0, 64};
    bytes.replace(ispe + 8, 8, QByteArray(small, 8));
    const int previousLimit = QImageReader::allocationLimit();
    const auto restore = qScopeGuard([&] { QImageReader::setAllocationLimit(previousLimit); });
    QImageReader::setAllocationLimit(4); // megabytes; the real picture needs 5.5
    QVERIFY(!PhotoDecoder::decode(bytes));
    QVERIFY(!PhotoImporter::prepareData(bytes));
}

void PhotoImportTest::rejectsWhatIsNoImage_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not a photo at all");
    QTest::newRow("truncated JPEG") << jpeg(twoColourImage(40, 20)).left(20);
    QTest::newRow("HEIF brand without content") << QByteArray("\x00\x00\x00\x18"
                                                              "ftypheic\x00\x00\x00\x00"
                                                              "mif1heic",
                                                              24);
}

void PhotoImportTest::rejectsWhatIsNoImage() {
    QFETCH(QByteArray, bytes);
    QVERIFY(!PhotoDecoder::decode(bytes));
    QVERIFY(!PhotoImporter::prepareData(bytes));
}

void PhotoImportTest::keepsTheFirstNinePicked_data() {
    QTest::addColumn<int>("picked");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("dropped");
    QTest::newRow("none") << 0 << 0 << 0;
    QTest::newRow("three") << 3 << 3 << 0;
    QTest::newRow("nine") << 9 << 9 << 0;
    QTest::newRow("twelve") << 12 << 9 << 3;
}

void PhotoImportTest::keepsTheFirstNinePicked() {
    QFETCH(int, picked);
    QFETCH(int, kept);
    QFETCH(int, dropped);
    QStringList paths;
    for (int i = 0; i < picked; ++i)
        paths << QStringLiteral("/photos/%1.jpg").arg(i);
    int droppedCount = -1;
    const QStringList result = PhotoImporter::limitSelection(paths, &droppedCount);
    QCOMPARE(result, paths.mid(0, kept));
    QCOMPARE(droppedCount, dropped);
}

void PhotoImportTest::importerStoresInOrderAndSkipsFailures() {
    const QString first = TestFiles::write(m_dir->path() + "/a.png", png(twoColourImage(30, 30)));
    const QString broken = TestFiles::write(m_dir->path() + "/b.jpg", "broken");
    const QString missing = m_dir->path() + "/gone.jpg";
    const QString last =
        TestFiles::write(m_dir->path() + "/c.jpg", jpegWithOrientation(twoColourImage(40, 20), 6));

    PhotoImporter importer;
    QSignalSpy stored(&importer, &PhotoImporter::photoStored);
    QSignalSpy loading(&importer, &PhotoImporter::loadingChanged);
    importer.importFiles({first, broken, missing, last});
    QVERIFY(importer.isLoading());
    QTRY_COMPARE(loading.size(), 2);
    QCOMPARE(loading.at(0).at(0).toBool(), true);
    QCOMPARE(loading.at(1).at(0).toBool(), false);
    QVERIFY(!importer.isLoading());

    QCOMPARE(stored.size(), 2);
    const QString firstName = stored.at(0).at(0).toString();
    const QString lastName = stored.at(1).at(0).toString();
    QVERIFY(firstName.endsWith(".jpg") && lastName.endsWith(".jpg"));
    const QByteArray firstBytes =
        TestFiles::read(PhotoStorage::photosDirectory() + '/' + firstName);
    QVERIFY(isJpeg(firstBytes));
    QCOMPARE(PhotoDecoder::decode(firstBytes)->size(), QSize(30, 30));
    QCOMPARE(PhotoDecoder::decode(TestFiles::read(PhotoStorage::photosDirectory() + '/' + lastName))
                 ->size(),
             QSize(20, 40));
    // Each stored photo also has its synced record.
    QCOMPARE(m_container->mainContext()->fetch<PhotoAsset>()->size(), 2);
}

void PhotoImportTest::importerEncodesOffTheMainThread() {
    const QString big = TestFiles::write(m_dir->path() + "/big.png", png(noiseImage(1600, 1200)));
    PhotoImporter importer;
    QSignalSpy stored(&importer, &PhotoImporter::photoStored);
    bool ticked = false;
    QTimer::singleShot(0, this, [&] { ticked = true; });
    importer.importFiles({big, big});
    // Nothing is stored while importFiles runs: the work happens later, elsewhere.
    QCOMPARE(stored.size(), 0);
    QTRY_VERIFY(ticked);
    QVERIFY2(importer.isLoading(), "the event loop turned while the photos were being encoded");
    QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 2, 20000);
}

void PhotoImportTest::importerStoresCapturedPhoto() {
    PhotoImporter importer;
    QSignalSpy stored(&importer, &PhotoImporter::photoStored);
    // The camera hands over its own JPEG; it is encoded again for storage.
    importer.importCapturedPhoto(*PhotoCompression::encodeJpeg(twoColourImage(32, 16), 0.8));
    importer.importCapturedPhoto("no image");
    QTRY_VERIFY(!importer.isLoading());
    QCOMPARE(stored.size(), 1);
    QVERIFY(isJpeg(
        TestFiles::read(PhotoStorage::photosDirectory() + '/' + stored.at(0).at(0).toString())));
}

QTEST_GUILESS_MAIN(PhotoImportTest)
#include "tst_photoimport.moc"
