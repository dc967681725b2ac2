#pragma once

#include <optional>

#include <QByteArrayView>
#include <QtGlobal>

// What decoding the primary image of a HEIF file (HEIC, AVIF) will take,
// read from the file's boxes before libheif decodes anything. The libheif
// of this system limits only each side of a picture, and only as its header
// declares it: a file of a few hundred bytes can still make it allocate
// gigabytes (a grid whose canvas is far larger than its header says), or
// work for seconds (one tile placed thousands of times), or decode a coded
// picture far larger than declared. Safe on any bytes and on any thread.
namespace HeifPreflight {

struct Cost {
    qint64 largestPicture = 0; // pixels of the largest picture decoded or composed
    qint64 totalPixels = 0;    // of every picture decoded or composed, tiles each time used
    int codedPictures = 0;     // coded pictures decoded, tiles each time used
    // A coded picture or a canvas larger than its header declares.
    bool largerThanDeclared = false;
};

// None when the boxes cannot be read, when the primary image is made of
// anything but HEVC or AV1 pictures, grids, overlays and identities, or when
// counting passes what any photo takes (then nothing more is read).
std::optional<Cost> costOf(QByteArrayView file);

// Whether the primary image decodes within the photo budget
// (ImageBudget): every picture within it, no more than three times it in
// all, a bounded number of tiles, and nothing larger than declared.
bool fitsTheBudget(QByteArrayView file);

} // namespace HeifPreflight
