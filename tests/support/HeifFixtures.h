#pragma once

#include <optional>

#include <QByteArray>
#include <QSize>

// HEIF files put together box by box around one coded picture (taken from a
// HEIC that libheif encodes): grids of it, with the canvas and the sizes
// the header declares chosen by the test, as a crafted file would have them.
namespace HeifFixtures {

struct CodedPicture {
    QByteArray configuration; // the body of its "hvcC" box
    QByteArray data;          // its coded units
    QSize size;
};

// The one coded picture of `heic`, a file libheif wrote for a picture of
// `size`; none when it holds none.
std::optional<CodedPicture> codedPicture(const QByteArray& heic, const QSize& size);

// A file whose primary image is a grid of `rows` × `columns` tiles, every
// one of them `tile`, on a canvas of `canvas`, its header declaring
// `declared`.
QByteArray grid(const CodedPicture& tile, int rows, int columns, const QSize& canvas,
                const QSize& declared);

} // namespace HeifFixtures
