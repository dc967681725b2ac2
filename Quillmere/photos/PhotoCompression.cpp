/*
 * Encodes a photo to JPEG in memory, again from the source image at each lower quality until the
 * result fits. The search loop sees only a callback, which the image overload binds to the JPEG
 * writer.
 */
#include "photos/PhotoCompression.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageWriter>

namespace PhotoCompression {

std::optional<QByteArray> compressForStorage(const Encoder& encode) {
    double quality = initialQuality;
    std::optional<QByteArray> bytes = encode(quality);
    if (!bytes)
        return std::nullopt;
    // After seven steps the quality is still a hair above 0.1, so a ninth encoding can run, at
    // writer quality 0.
    while (bytes->size() > sizeLimit && quality > qualityFloor) {
        quality = quality + -qualityStep;
        bytes = encode(quality);
        // The larger earlier result is not kept either.
        if (!bytes)
            return std::nullopt;
    }
    return bytes;
}

std::optional<QByteArray> compressForStorage(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    return compressForStorage([&image](double quality) { return encodeJpeg(image, quality); });
}

int writerQuality(double quality) {
    // Rounds because 0.29 * 100 falls just below 29 and would truncate to 28.
    return std::clamp(int(std::lround(quality * 100)), 0, 100);
}

std::optional<QByteArray> encodeJpeg(const QImage& image, double quality) {
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(writerQuality(quality));
    if (!writer.write(image) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace PhotoCompression
