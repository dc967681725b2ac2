#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QImage>

// The one JPEG routine for every photo that is stored, picked or taken: JPEG
// at quality 0.8, lowered by 0.1 while the result is larger than 1 MiB and the
// quality is above 0.1. With double arithmetic that is at most nine encodings,
// the last near quality 0; its result is kept whatever its size. The image is
// never resized.
namespace PhotoCompression {

constexpr double initialQuality = 0.8;
constexpr double qualityStep = 0.1;
constexpr double qualityFloor = 0.1;
constexpr qsizetype sizeLimit = 1048576;
constexpr double capturedPhotoQuality = 0.8; // what the camera hands over

// Encodes at a quality from 0 to 1; none when no data come out.
using Encoder = std::function<std::optional<QByteArray>(double quality)>;

std::optional<QByteArray> compressForStorage(const Encoder& encode);
std::optional<QByteArray> compressForStorage(const QImage& image);

std::optional<QByteArray> encodeJpeg(const QImage& image, double quality);
// The writer's 0-100 scale for a quality from 0 to 1.
int writerQuality(double quality);

} // namespace PhotoCompression
