/*
 * Paints or randomises images in memory and encodes them into byte arrays, with Qt for PNG and
 * JPEG and libheif for HEIC. The JPEG with an orientation starts as the plain JPEG and gets one
 * segment spliced in, so its pixels stay as given and only the tag asks for a turn. Nothing
 * touches the disk except writePickedFiles(), which stores its results through TestFiles. Two
 * small checks, on the leading bytes and on colour distance, let a test judge what comes back
 * after lossy encoding.
 */
#include "PhotoFixtures.h"

#include <cstring>
#include <memory>
#include <random>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>

#include <libheif/heif.h>

#include "TestFiles.h"

namespace PhotoFixtures {

// The right half takes the remainder, so an odd width leaves no unpainted column: width 5 gives 2
// red and 3 blue.
QImage twoColourImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, QColor(220, 20, 20));
    painter.fillRect(width / 2, 0, width - width / 2, height, QColor(20, 20, 220));
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// The orientation is written as given, without a range check, so a test can also store a value
// outside 1 to 8.
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation) {
    const QByteArray plain = jpeg(image);
    // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation (0x0112), SHORT.
    QByteArray tiff;
    // The explicit lengths matter: these literals contain zero bytes, at which a plain C string
    // would end.
    tiff += QByteArray("MM\x00\x2A", 4);
    tiff += QByteArray("\x00\x00\x00\x08", 4);
    tiff += QByteArray("\x00\x01", 2);
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    // A SHORT fills only half of the entry's four-byte value field; these two bytes pad it. The
    // four zeros after them say that no further IFD follows.
    tiff += QByteArray("\x00\x00", 2);
    tiff += QByteArray("\x00\x00\x00\x00", 4);
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    // The JPEG segment length counts its own two bytes but not the marker: 6 + 26 bytes of payload
    // give 34, stored as 00 22.
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += payload;
    // The segment goes right after the two-byte start-of-image marker, where readers look for
    // APP1.
    return plain.left(2) + segment + plain.mid(2);
}

QByteArray heic(const QImage& source) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        return {};
    // Three bytes per pixel without alpha, the layout of the interleaved RGB plane filled below.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                   heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder,
                                                                   heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    heif_image* rawImage = nullptr;
    heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &rawImage);
    std::unique_ptr<heif_image, void (*)(const heif_image*)> heifImage(rawImage,
                                                                       heif_image_release);
    heif_image_add_plane(heifImage.get(), heif_channel_interleaved, image.width(), image.height(),
                         8);
    // Both sides may pad their rows, so they are copied one by one: at width 5 a row holds 15
    // bytes of pixels, but QImage aligns it to 16.
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(plane + y * stride, image.constScanLine(y), size_t(image.width()) * 3);
    if (heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), nullptr, nullptr)
            .code != heif_error_Ok)
        return {};
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // libheif calls this with the encoded data; userdata is the `bytes` array handed to
    // heif_context_write() below. Without a capture the lambda converts to the C function pointer
    // the struct needs.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

// The standard fixes the output of mt19937, so the same seed and size give the same pixels on
// every platform.
QImage noiseImage(int width, int height, quint32 seed) {
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return image;
}

QStringList writePickedFiles(const QString& folder) {
    return {TestFiles::write(folder + "/1.png", png(twoColourImage(40, 30))),
            TestFiles::write(folder + "/2.jpg", "not an image"),
            TestFiles::write(folder + "/3.jpg", jpeg(twoColourImage(50, 30)))};
}

bool isJpeg(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xD8\xFF");
}

// Each channel is compared on its own and the limit is inclusive: red 220 against 180 passes at
// 40, against 179 it fails.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace PhotoFixtures
