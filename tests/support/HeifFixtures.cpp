/*
 * Assembles a HEIF file in memory out of nested, length-prefixed boxes. codedPicture() cuts the
 * decoder configuration and the coded data out of an existing file; grid() wraps them in new
 * headers where all the cells of the grid refer to one and the same tile item. Canvas, declared
 * size and tile size are written independently of one another, so a file can contradict itself on
 * purpose.
 */
#include "HeifFixtures.h"

#include <QtEndian>

namespace HeifFixtures {

namespace {

QByteArray u8(int value) {
    return QByteArray(1, char(value));
}

// Keeps the low 16 bits only: 0x12345 is written as 0x2345.
QByteArray u16(quint32 value) {
    char bytes[2];
    qToBigEndian(quint16(value), bytes);
    return QByteArray(bytes, 2);
}

QByteArray u32(quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// The length field counts its own four bytes and the type's four, so a 4-byte body gives a box of
// length 12.
QByteArray box(const char* type, const QByteArray& body) {
    return u32(quint32(8 + body.size())) + QByteArray(type, 4) + body;
}

// Flags take three bytes after the version byte, hence mid(1), which drops the top byte of the
// 32-bit form.
QByteArray fullBox(const char* type, int version, quint32 flags, const QByteArray& body) {
    return box(type, u8(version) + u32(flags).mid(1) + body);
}

// The body of the first box of `type` in `file`.
QByteArray bodyOf(const QByteArray& file, const char* type) {
    // A plain byte search, not a walk through the box tree. Below 4 covers both "not found" (-1)
    // and a match with no room for a length field before it.
    const qsizetype at = file.indexOf(QByteArray(type, 4));
    if (at < 4)
        return {};
    const quint32 size = qFromBigEndian<quint32>(file.constData() + at - 4);
    return file.mid(at + 4, qsizetype(size) - 8);
}

} // namespace

std::optional<CodedPicture> codedPicture(const QByteArray& heic, const QSize& size) {
    CodedPicture picture{bodyOf(heic, "hvcC"), bodyOf(heic, "mdat"), size};
    if (picture.configuration.isEmpty() || picture.data.isEmpty())
        return std::nullopt;
    return picture;
}

QByteArray grid(const CodedPicture& tile, int rows, int columns, const QSize& canvas,
                const QSize& declared) {
    // One side above 65535 widens both fields: a 70000 × 100 canvas takes eight bytes instead of
    // four, and the flag byte tells the reader which form follows.
    const bool wide = canvas.width() > 0xFFFF || canvas.height() > 0xFFFF;
    const QByteArray gridData =
        u8(0) + u8(wide ? 1 : 0) + u8(rows - 1) + u8(columns - 1) +
        (wide ? u32(quint32(canvas.width())) + u32(quint32(canvas.height()))
              : u16(quint32(canvas.width())) + u16(quint32(canvas.height())));
    const int tiles = rows * columns;
    // One reference record from item 1 (the grid) to its cells, in row order. A 2 × 3 grid names
    // item 2 six times, so the tile's data is stored once.
    QByteArray references = u16(1) + u16(quint32(tiles));
    for (int i = 0; i < tiles; ++i)
        references += u16(2);
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + u32(0) + "mif1heic");
    const QByteArray hdlr =
        fullBox("hdlr", 0, 0, u32(0) + "pict" + u32(0) + u32(0) + u32(0) + QByteArray(1, '\0'));
    const QByteArray pitm = fullBox("pitm", 0, 0, u16(1));
    // The grid is the primary image; the tile is hidden.
    const QByteArray iinf =
        fullBox("iinf", 0, 0,
                u16(2) + fullBox("infe", 2, 0, u16(1) + u16(0) + "grid" + QByteArray(1, '\0')) +
                    fullBox("infe", 2, 1, u16(2) + u16(0) + "hvc1" + QByteArray(1, '\0')));
    const QByteArray iref = fullBox("iref", 0, 0, box("dimg", references));
    // The order here is a contract: ipma below refers to these properties by their position,
    // counted from 1.
    const QByteArray ipco = box(
        "ipco", box("hvcC", tile.configuration) +
                    fullBox("ispe", 0, 0,
                            u32(quint32(tile.size.width())) + u32(quint32(tile.size.height()))) +
                    fullBox("ispe", 0, 0,
                            u32(quint32(declared.width())) + u32(quint32(declared.height()))));
    // Grid: its declared size (property 3). Tile: its configuration, as
    // essential (1), and its size (2).
    const QByteArray ipma =
        fullBox("ipma", 0, 0, u32(2) + u16(1) + u8(1) + u8(3) + u16(2) + u8(2) + u8(0x81) + u8(2));
    const QByteArray iprp = box("iprp", ipco + ipma);
    const QByteArray idat = box("idat", gridData);
    // Four-byte offsets and lengths; the grid's data in the item data box,
    // the tile's in the media data box at the end of the file.
    const auto iloc = [&](quint32 tileOffset) {
        return fullBox("iloc", 1, 0,
                       u8(0x44) + u8(0x00) + u16(2) + u16(1) + u16(1) + u16(0) + u16(1) + u32(0) +
                           u32(quint32(gridData.size())) + u16(2) + u16(0) + u16(0) + u16(1) +
                           u32(tileOffset) + u32(quint32(tile.data.size())));
    };
    const auto meta = [&](quint32 tileOffset) {
        return fullBox("meta", 0, 0, hdlr + pitm + iloc(tileOffset) + iinf + iref + iprp + idat);
    };
    // The tile's offset sits inside the meta box, whose length has to be known first. The offset
    // field has a fixed width, so meta(0) is as long as the final box. The 8 skips the mdat
    // header: with a 24-byte ftyp and a 400-byte meta, the tile starts at 432.
    const quint32 tileOffset = quint32(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(tileOffset) + box("mdat", tile.data);
}

} // namespace HeifFixtures
