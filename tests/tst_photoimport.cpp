// Photo import: the JPEG re-encoding rule, decoding of PNG, EXIF-rotated JPEG
// and HEIC photos, the nine-photo limit, and the importer that encodes off
// the main thread and stores through the photo store.
#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "AllocationProbe.h"
#include "HeifFixtures.h"
#include "PhotoFixtures.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "models/PhotoAsset.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "photos/ImageBudget.h"
#include "photos/PhotoCompression.h"
#include "photos/PhotoDecoder.h"
#include "photos/PhotoImageCache.h"
#include "photos/PhotoImporter.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

using namespace PhotoFixtures;

// Follows a photo from its raw bytes to its stored JPEG: the quality loop of PhotoCompression,
// decoding by PhotoDecoder, preparation by PhotoImporter, and finally whole imports that end in
// files and PhotoAsset records. The early tests call the static steps directly with generated
// pictures; the last three drive an importer through its signals and a running event loop. Before
// each test init empties the documents folder and opens a new store, whose context PhotoStorage
// keeps as shared state until cleanup takes it back. Tests that need HEIC fixtures skip themselves
// when the local libheif cannot encode them.
class PhotoImportTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls initMain before it creates the application object, so the sandbox is in place
    // before init deletes the documents folder recursively.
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
    void decodesHeicGrid();
    void picturesBeyondTheirBoundsAreRefusedBeforeDecoding_data();
    void picturesBeyondTheirBoundsAreRefusedBeforeDecoding();
    void largeJpegIsDecodedWithinTheBudget_data();
    void largeJpegIsDecodedWithinTheBudget();
    void rejectsWhatIsNoImage_data();
    void rejectsWhatIsNoImage();
    void keepsTheFirstNinePicked_data();
    void keepsTheFirstNinePicked();
    void importerStoresInOrderAndSkipsFailures();
    void importerEncodesOffTheMainThread();
    void importerStoresCapturedPhoto();

private:
    // Holds the store file and the fixture files. Declared before the container, so on destruction
    // the container goes first and its folder after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
};

// Replacing m_dir deletes the previous test's folder, which works because cleanup has already let
// go of the container inside it. If the store does not open, QVERIFY2 returns before a context is
// handed out.
void PhotoImportTest::init() {
    QDir(Paths::documentsDirectory()).removeRecursively();
    m_dir = std::make_unique<QTemporaryDir>();
    QString error;
    m_container = QuillmereSchema::openContainer(m_dir->path() + "/default.store", &error);
    QVERIFY2(m_container, qPrintable(error));
    PhotoStorage::setModelContext(m_container->mainContext());
}

// The context pointer is withdrawn before the container goes, so PhotoStorage is never left
// pointing into a closed store.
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
    // The limit itself still counts as fitting. With the next row, which is one byte larger and
    // needs a second encoding, this pins the comparison to "at most".
    QTest::newRow("exactly the limit fits") << QList<int>{limit} << 1 << limit;
    QTest::newRow("one byte over tries again") << QList<int>{limit + 1, 1000} << 2 << 1000;
    QTest::newRow("second encoding fits") << QList<int>{2000000, 900000} << 2 << 900000;
    // Nine sizes, all over the limit: the loop gives up after the ninth and returns its 2,000,000
    // bytes, since an oversized photo is preferred to none.
    QTest::newRow("never fits: ninth is kept")
        << QList<int>{9000000, 8000000, 7000000, 6000000, 5000000,
                      4000000, 3000000, 2500000, 2000000}
        << 9 << 2000000;
    QTest::newRow("no data at first") << QList<int>{-1} << 1 << -1;
    // The two earlier encodings gave usable but oversized data. They are not kept as a fallback:
    // when the third gives nothing, the whole result is empty.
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
            // Counted after the size is looked up, so calls serves as the table index first and as
            // the total number of encodings at the end.
            ++calls;
            if (size < 0)
                return std::nullopt;
            return QByteArray(size, 'x');
        });
    // The size alone would not show an extra encoding that was thrown away, so the number of calls
    // is compared too.
    QCOMPARE(calls, encodings);
    QCOMPARE(result ? int(result->size()) : -1, resultSize);
}

void PhotoImportTest::qualitiesStepDownToNearZero() {
    QList<double> qualities;
    PhotoCompression::compressForStorage([&](double quality) -> std::optional<QByteArray> {
        qualities.append(quality);
        // Always over the limit, which forces the loop through its whole range of qualities.
        return QByteArray(2000000, 'x');
    });
    QCOMPARE(qualities.size(), 9);
    const double expected[] = {0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2};
    // Compared with a tolerance because tenths have no exact binary form: in doubles, 0.8 - 0.1
    // gives 0.7000000000000001.
    for (int i = 0; i < 7; ++i)
        QVERIFY(std::abs(qualities[i] - expected[i]) < 1e-9);
    // In doubles, taking 0.1 from 0.8 seven times leaves about 0.10000000000000014, not 0.1. That
    // tiny excess separates eight encodings from nine, so changing how the steps are computed can
    // change how many there are.
    QVERIFY(qualities[7] > 0.1);            // the eighth is still above the floor
    QVERIFY(std::abs(qualities[8]) < 1e-9); // the ninth is near 0
    // Qt's JPEG writer takes whole numbers from 0 to 100 and reads -1 as "use the default". The
    // ninth quality is only near 0, so it has to come out as exactly 0.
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
    // How well noise compresses depends on the JPEG library, so both endings are allowed: the
    // result fits, or all nine encodings were used up.
    QVERIFY(counted->size() <= PhotoCompression::sizeLimit || encodings == 9);
    QVERIFY(isJpeg(*counted));
    const auto decoded = PhotoDecoder::decode(*counted);
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), noise.size()); // never resized

    // A small photo is stored from the first encoding.
    const auto small = PhotoCompression::compressForStorage(twoColourImage(64, 32));
    QVERIFY(small && isJpeg(*small));
    // Equal bytes show that the result is the 0.8 encoding and that no lower quality was tried.
    // This counts on the encoder giving the same output for the same input.
    QCOMPARE(*small, *PhotoCompression::encodeJpeg(twoColourImage(64, 32), 0.8));
}

void PhotoImportTest::decodesPhotoFormats() {
    const QImage source = twoColourImage(40, 20);
    // JPEG is lossy, so colours are compared with near. The sampled columns 5 and 35 lie well away
    // from the middle of the 40-pixel width, where red and blue meet and blur.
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
    // A quarter turn swaps the sides, so 40 × 20 becomes 20 × 40. The two samples below, at
    // heights 5 and 35, tell a clockwise turn from an anticlockwise one, which has the same size.
    QCOMPARE(image->size(), QSize(20, 40));
    QVERIFY(near(image->pixelColor(10, 5), QColor(220, 20, 20)));
    QVERIFY(near(image->pixelColor(10, 35), QColor(20, 20, 220)));

    // And it is stored upright: the JPEG written for storage has no orientation left to apply.
    const auto stored = PhotoImporter::prepareData(jpegWithOrientation(twoColourImage(40, 20), 6));
    QVERIFY(stored);
    QImage plain;
    // Plain QImage loading does not apply an EXIF orientation, so the 20 × 40 below must be the
    // size of the stored pixels themselves.
    QVERIFY(plain.loadFromData(*stored, "JPEG"));
    QCOMPARE(plain.size(), QSize(20, 40));
}

void PhotoImportTest::decodesHeic() {
    const QByteArray bytes = heic(twoColourImage(64, 48));
    // An empty fixture means the encoder is absent, which says nothing about decoding, so the test
    // is skipped rather than failed.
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

namespace {

// A HEIC of `image` and its one coded picture; none without an HEVC encoder.
std::optional<HeifFixtures::CodedPicture> codedPictureOf(const QImage& image) {
    return HeifFixtures::codedPicture(heic(image), image.size());
}

} // namespace

// The grids phones write: tiles placed side by side on a canvas.
void PhotoImportTest::decodesHeicGrid() {
    // One coded 64 × 48 picture is reused for all four places of the grid; 2 × 64 by 2 × 48 gives
    // the 128 × 96 canvas.
    const auto tile = codedPictureOf(twoColourImage(64, 48));
    if (!tile)
        QSKIP("this libheif has no HEVC encoder to make the fixture");
    const auto image = PhotoDecoder::decode(HeifFixtures::grid(*tile, 2, 2, {128, 96}, {128, 96}));
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(128, 96));
    // Columns 16 and 80 (64 + 16) are in the red half of the left and right tiles, and row 70 is
    // in the lower pair. The blue loop samples row 20 in the upper pair, so between them the two
    // loops touch all four tiles.
    for (const int x : {16, 80})
        QVERIFY(near(image->pixelColor(x, 70), QColor(220, 20, 20)));
    for (const int x : {48, 112})
        QVERIFY(near(image->pixelColor(x, 20), QColor(20, 20, 220)));
}

// Files of a few kilobytes whose pictures would take hundreds of megabytes,
// or seconds of work, are refused from what their headers say, before
// anything is decoded: the largest allocation stays small.
void PhotoImportTest::picturesBeyondTheirBoundsAreRefusedBeforeDecoding_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("asThumbnail"); // else as a photo being imported
    const auto tile = codedPictureOf(twoColourImage(64, 48));
    const auto small = codedPictureOf(twoColourImage(16, 16));
    QImage tall(1200, 2400, QImage::Format_RGB888);
    tall.fill(Qt::white);
    QByteArray lying = heic(tall);
    // Skipping in the data function skips the whole test, so without an HEVC encoder the PNG rows
    // do not run either.
    if (!tile || !small || lying.isEmpty())
        QSKIP("this libheif has no HEVC encoder to make the fixtures");
    // Its header (the "ispe" box) claims 64 × 64.
    const qsizetype ispe = lying.indexOf("ispe");
    QVERIFY(ispe > 0);
    // After the four letters "ispe" come four bytes of version and flags, then width and height as
    // 32-bit big-endian numbers, hence the offset of 8. 0x40 is 64. The explicit length is needed
    // because the literal contains zero bytes. The coded picture itself remains 1200 × 2400.
    lying.replace(ispe + 8, 8, QByteArray("\0\0\0\x40\0\0\0\x40", 8));

    // The canvas asks for 256 megapixels while the declared size is only 64 × 48, so checking the
    // declared size alone would let it through.
    QTest::newRow("HEIC canvas far larger than declared")
        << HeifFixtures::grid(*tile, 1, 1, {16000, 16000}, {64, 48}) << false;
    // Here both sizes agree on 144 megapixels, so the refusal has to come from the budget and not
    // from a mismatch.
    QTest::newRow("HEIC canvas beyond the budget")
        << HeifFixtures::grid(*tile, 1, 1, {12000, 12000}, {12000, 12000}) << false;
    // 256 × 16 by 255 × 16 gives an honest canvas of 4096 × 4080, under 17 megapixels and far
    // below the 48 that import whole. The number of tile placements is what must be bounded here.
    QTest::newRow("HEIC of one tile placed 65,280 times")
        << HeifFixtures::grid(*small, 255, 256, {4096, 4080}, {4096, 4080}) << false;
    QTest::newRow("HEIC picture larger than declared") << lying << false;
    // 81 megapixels: PNG cannot be decoded at a fraction of its size.
    const QByteArray png = blankPng(9000, 9000);
    QTest::newRow("PNG beyond the budget") << png << false;
    QTest::newRow("PNG beyond the budget, as a thumbnail") << png << true;
}

void PhotoImportTest::picturesBeyondTheirBoundsAreRefusedBeforeDecoding() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, asThumbnail);
    QVERIFY(bytes.size() < 200 * 1024);
    const QString path = TestFiles::write(m_dir->path() + "/bomb", bytes);
    // Starts after the fixture is built and written, so that work is not measured. The input is
    // under 200 KiB, which leaves the 1 MiB bound below room for copies of it but not for a
    // decoded picture.
    AllocationProbe probe;
    if (asThumbnail)
        QVERIFY(PhotoImageCache::decode({path, {160, 160}, PhotoImageCache::Mode::fill}).isNull());
    else
        QVERIFY(!PhotoImporter::prepareData(bytes));
    QVERIFY2(probe.largest() < 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes at once").arg(probe.largest())));
}

// Phone photos of 48 megapixels import whole, and a 108-megapixel JPEG at
// half its sides (the reader decodes it straight to that size); both used
// to be dropped, over the reader's own limit of 128 MB. Beyond twice the
// budget a JPEG is refused before decoding.
void PhotoImportTest::largeJpegIsDecodedWithinTheBudget_data() {
    QTest::addColumn<QSize>("declared");
    QTest::addColumn<QSize>("stored"); // empty: refused
    QTest::newRow("48 megapixels") << QSize(8000, 6000) << QSize(8000, 6000);
    // Half of each side leaves a quarter of the pixels: 6000 × 4500 is 27 megapixels.
    QTest::newRow("108 megapixels") << QSize(12000, 9000) << QSize(6000, 4500);
    // 16384 × 16384 is 268,435,456 pixels. The empty size makes the test expect a refusal.
    QTest::newRow("268 megapixels") << QSize(16384, 16384) << QSize();
}

void PhotoImportTest::largeJpegIsDecodedWithinTheBudget() {
    QFETCH(QSize, declared);
    QFETCH(QSize, stored);
    const QByteArray bytes = jpegDeclaring(declared);
    QVERIFY(!bytes.isEmpty());
    AllocationProbe probe;
    const auto prepared = PhotoImporter::prepareData(bytes);
    // Four bytes for each pixel of the budget. The cast comes before the multiplication so that
    // the product is computed as size_t.
    QVERIFY(probe.largest() <= size_t(ImageBudget::kMaxDecodedPixels) * 4);
    if (stored.isEmpty()) {
        QVERIFY(!prepared);
        // A refusal must also be cheap: the bound drops from the full budget to 1 MiB, which shows
        // that no picture buffer was set up first.
        QVERIFY(probe.largest() < 1024 * 1024);
        return;
    }
    QVERIFY(prepared && isJpeg(*prepared));
    QBuffer buffer;
    buffer.setData(*prepared);
    buffer.open(QIODevice::ReadOnly);
    // QImageReader::size takes the size from the header, so the large result is not decoded again
    // just to be measured.
    QCOMPARE(QImageReader(&buffer).size(), stored);
}

void PhotoImportTest::rejectsWhatIsNoImage_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not a photo at all");
    QTest::newRow("truncated JPEG") << jpeg(twoColourImage(40, 20)).left(20);
    // The box gives its own length as 0x18, which is 24, so the file ends right after naming its
    // brands. The length is passed because of the zero bytes, and the literal is split after \x18
    // because the "f" of "ftyp" would otherwise be read as another hex digit.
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
    // Starts at -1 so that the rows expecting 0 prove the count is written even when nothing is
    // dropped.
    int droppedCount = -1;
    const QStringList result = PhotoImporter::limitSelection(paths, &droppedCount);
    QCOMPARE(result, paths.mid(0, kept));
    QCOMPARE(droppedCount, dropped);
}

void PhotoImportTest::importerStoresInOrderAndSkipsFailures() {
    const QString first = TestFiles::write(m_dir->path() + "/a.png", png(twoColourImage(30, 30)));
    // Fails on its content, while the next path fails because no such file is ever created. Both
    // stand between the two good photos, so a failure that ended the batch would lose the last
    // one.
    const QString broken = TestFiles::write(m_dir->path() + "/b.jpg", "broken");
    const QString missing = m_dir->path() + "/gone.jpg";
    const QString last =
        TestFiles::write(m_dir->path() + "/c.jpg", jpegWithOrientation(twoColourImage(40, 20), 6));

    PhotoImporter importer;
    // The spies are attached before importFiles, which reports the start of loading before the
    // event loop runs again.
    QSignalSpy stored(&importer, &PhotoImporter::photoStored);
    QSignalSpy loading(&importer, &PhotoImporter::loadingChanged);
    importer.importFiles({first, broken, missing, last});
    QVERIFY(importer.isLoading());
    // Two changes for four files: loading turns on once and off once for the whole batch, whatever
    // fails in between.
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
    // The first stored file is 30 × 30 and this one is 20 × 40, so the sizes prove both the order
    // and the applied orientation.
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
    // Queued before the import starts, so it fires on the next turn of the event loop. An encoder
    // that blocked the main thread would hold it back.
    QTimer::singleShot(0, this, [&] { ticked = true; });
    importer.importFiles({big, big});
    // Nothing is stored while importFiles runs: the work happens later, elsewhere.
    QCOMPARE(stored.size(), 0);
    QTRY_VERIFY(ticked);
    // Still loading after the tick means the loop ran in the middle of the work. This depends on
    // two 1600 × 1200 noise photos taking longer than one turn of the loop, so do not shrink them.
    QVERIFY2(importer.isLoading(), "the event loop turned while the photos were being encoded");
    // Waits up to 20 seconds in place of Qt's default 5, since several encodings per photo can be
    // slow. The same path picked twice is stored twice.
    QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 2, 20000);
}

void PhotoImportTest::importerStoresCapturedPhoto() {
    PhotoImporter importer;
    QSignalSpy stored(&importer, &PhotoImporter::photoStored);
    // The camera hands over its own JPEG; it is encoded again for storage.
    importer.importCapturedPhoto(*PhotoCompression::encodeJpeg(twoColourImage(32, 16), 0.8));
    // Handed over while the first photo may still be in progress. It is dropped without a signal,
    // and loading still ends.
    importer.importCapturedPhoto("no image");
    QTRY_VERIFY(!importer.isLoading());
    QCOMPARE(stored.size(), 1);
    QVERIFY(isJpeg(
        TestFiles::read(PhotoStorage::photosDirectory() + '/' + stored.at(0).at(0).toString())));
}

// Creates a QCoreApplication, which gives the importer its event loop without needing a display;
// QImage works without a GUI application.
QTEST_GUILESS_MAIN(PhotoImportTest)
#include "tst_photoimport.moc"
