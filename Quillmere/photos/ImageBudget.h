#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

class QImageReader;

// How large a photo may be decoded. Every decode of a photo (import,
// thumbnails, the full-screen view, the PDF helper) reads the size from the
// file's header first: an image whose pixels would not fit is refused before
// anything is allocated, and a large one is decoded straight to the size it
// is needed at. A file a few hundred bytes long can declare a picture of
// gigabytes; only the header is trusted to say what a decode will cost.
namespace ImageBudget {

// The most pixels one decoded image may hold: a 64-megapixel photo, 256 MiB
// at four bytes a pixel. Phone photos (up to 48 megapixels) decode whole.
inline constexpr qint64 kMaxDecodedPixels = qint64(8192) * 8192;
// The most pixels a file may declare when its reader decodes straight to a
// fraction of its size (JPEG, by halves): such a file is decoded at half its
// sides or less, within the budget above. Any other is refused beyond it.
inline constexpr qint64 kMaxScaledSourcePixels = 2 * kMaxDecodedPixels;

qint64 pixels(const QSize& size);

// Reads the image of `reader` no larger than `scaledSize` (as stored, before
// any orientation is applied; empty: whole, or as large as the budget
// allows). Refuses, with a null image and before decoding, a file whose
// header gives no size, or declares more pixels than the budget lets it be
// decoded from.
QImage read(QImageReader& reader, QSize scaledSize = {});

} // namespace ImageBudget
