#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

// Small photos the tests make themselves: a PNG, a JPEG whose EXIF says it
// must be turned upright, and a HEIC encoded with libheif.
namespace PhotoFixtures {

// Left half red, right half blue.
QImage twoColourImage(int width, int height);
QByteArray png(const QImage& image);
QByteArray jpeg(const QImage& image, int quality = 90);
// A JPEG of `image` with an EXIF orientation tag (6: turn 90° clockwise).
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation);
// An HEIC of `image`; empty when this libheif has no HEVC encoder.
QByteArray heic(const QImage& image);
// Noise compresses badly: a JPEG of it stays large.
QImage noiseImage(int width, int height, quint32 seed = 1);

// Three files in `folder` as a photo picker hands them over, in this order:
// a PNG, a file that is not an image, and a JPEG.
QStringList writePickedFiles(const QString& folder);

bool isJpeg(const QByteArray& bytes);
// Roughly the same colour (JPEG and HEVC move colours a little).
bool near(const QColor& a, const QColor& b, int tolerance = 40);

} // namespace PhotoFixtures
