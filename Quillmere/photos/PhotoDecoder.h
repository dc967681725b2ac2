#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>

// Turns the bytes of a picked or taken photo into an image, upright: the EXIF
// orientation of JPEGs is applied, and HEIC/HEIF photos (what phones take)
// are decoded with libheif, with their rotation and mirroring applied. What
// the file declares is checked first (ImageBudget, HeifPreflight): a picture
// too large is refused before it is decoded, or, where the format allows,
// decoded at a fraction of its size. Safe to call from any thread.
namespace PhotoDecoder {

std::optional<QImage> decode(const QByteArray& data);

bool isHeif(const QByteArray& data);
std::optional<QImage> decodeHeif(const QByteArray& data);

} // namespace PhotoDecoder
