/*
 * Works out what decoding a HEIF picture would cost from its boxes and codec headers, without
 * decoding a pixel. readMeta gathers items, properties and references into a Meta; a CostCounter
 * then walks from the primary item through its parts and alpha images and adds up pixels. Picture
 * sizes are taken from the HEVC or AV1 parameter sets and compared with the declared ones, so a
 * picture coded larger than it claims shows up. Boxes are views into the caller's bytes, which
 * must stay alive during the call. When parsing or the walk fails there is no cost, and
 * fitsTheBudget answers false.
 */
#include "photos/HeifPreflight.h"

#include <algorithm>
#include <array>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSize>

#include "photos/ImageBudget.h"

namespace HeifPreflight {

namespace {

// Far more than any photo has, far less than a crafted file can ask for.
constexpr int kMaxCodedPictures = 1024; // 64 megapixels in tiles of 256 × 256
// Counts visits, not distinct items: a tile used twice by a grid counts twice, as it does in the
// cost.
constexpr int kMaxItemsVisited = 4096;
// The primary item has depth 0, so an item that refers back to itself is refused on reaching depth
// 9.
constexpr int kMaxDepth = 8;
// One allowance for the whole file, because each item can claim up to 65535 extents of its own.
constexpr int kMaxExtents = 65536;
constexpr qint64 kMaxTotalPixels = 3 * ImageBudget::kMaxDecodedPixels; // tiles, canvas, alpha
// A coded picture covers whole blocks: it may pass its declared size by
// less than one of the largest.
constexpr int kBlockPadding = 64;

// Packs the letters in the order ByteReader::u32 reads them, so "meta" becomes 0x6d657461 and can
// serve as a case label. The fifth char is the literal's closing zero.
constexpr quint32 fourcc(const char (&code)[5]) {
    return quint32(uchar(code[0])) << 24 | quint32(uchar(code[1])) << 16 |
           quint32(uchar(code[2])) << 8 | quint32(uchar(code[3]));
}

// Big-endian fields, each checked against the end; once a read fails, the
// reader stays failed.
class ByteReader {
public:
    explicit ByteReader(QByteArrayView data) : m_data(data) {}
    bool ok() const { return m_ok; }
    // Zero after a failure, so loops that run while bytes are left also end.
    qsizetype left() const { return m_ok ? m_data.size() - m_position : 0; }
    // Reading 0 bytes succeeds, gives 0 and does not move; readLocations relies on this for fields
    // of size 0. The bytes 01 02 read as 0x0102, 258.
    quint64 read(int bytes) {
        if (bytes < 0 || bytes > 8 || left() < bytes) {
            m_ok = false;
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | uchar(m_data[m_position++]);
        return value;
    }
    quint32 u8() { return quint32(read(1)); }
    quint32 u16() { return quint32(read(2)); }
    quint32 u32() { return quint32(read(4)); }
    QByteArrayView take(quint64 count) {
        // Compared as unsigned before narrowing, so a huge 64-bit count from the file cannot turn
        // into a negative length.
        if (count > quint64(left())) {
            m_ok = false;
            return {};
        }
        const QByteArrayView taken = m_data.sliced(m_position, qsizetype(count));
        m_position += qsizetype(count);
        return taken;
    }
    // The version of a full box, and its flags.
    quint32 fullBoxHeader(quint32* flags = nullptr) {
        const quint32 version = u8();
        const quint32 bits = quint32(read(3));
        if (flags)
            *flags = bits;
        return version;
    }

private:
    QByteArrayView m_data;
    qsizetype m_position = 0;
    bool m_ok = true;
};

// Bits, most significant first, of the HEVC and AV1 parameter sets.
class BitReader {
public:
    explicit BitReader(QByteArrayView data) : m_data(data) {}
    bool ok() const { return m_ok; }
    quint64 bits(int count) {
        quint64 value = 0;
        for (int i = 0; i < count; ++i) {
            // Past the end the result is 0 and the reader stays failed, so callers can read
            // several fields and check ok() once.
            if (m_bit >= quint64(m_data.size()) * 8) {
                m_ok = false;
                return 0;
            }
            // Bit 0 is the top bit of a byte: with m_bit at 9 this takes byte 1 and shifts by 7 -
            // 1 = 6.
            value = value << 1 | ((uchar(m_data[qsizetype(m_bit / 8)]) >> (7 - m_bit % 8)) & 1);
            ++m_bit;
        }
        return value;
    }
    // Moves without looking at the end; the next bits() call notices when the position lies past
    // it.
    void skip(int count) { m_bit += quint64(count); }
    // ue(v) of HEVC, which is uvlc() of AV1.
    quint64 expGolomb() {
        int zeros = 0;
        while (m_ok && bits(1) == 0) {
            // At most 31 zeros pass, which keeps the result within 32 bits. It also bounds the run
            // on data that is all zeros.
            if (++zeros >= 32) {
                m_ok = false;
                return 0;
            }
        }
        // For the bits 00101 there are two zeros, the 1 ends the run, and the last two bits give
        // 1: (1 << 2) - 1 + 1 = 4.
        return (quint64(1) << zeros) - 1 + bits(zeros);
    }

private:
    QByteArrayView m_data;
    quint64 m_bit = 0;
    bool m_ok = true;
};

// The body leaves out the header and shares the memory of the data it was cut from.
struct Box {
    quint32 type = 0;
    QByteArrayView body;
};

// The boxes one after another in `data`. Stops at the first that does not
// fit; `whole` tells whether all of `data` was boxes.
QList<Box> boxesIn(QByteArrayView data, bool* whole) {
    QList<Box> boxes;
    ByteReader reader(data);
    *whole = false;
    while (reader.left() > 0) {
        quint64 size = reader.u32();
        const quint32 type = reader.u32();
        quint64 header = 8;
        // A size of 1 says that the real size follows the type as a 64-bit field, which makes the
        // header 16 bytes long.
        if (size == 1) {
            size = reader.read(8);
            header = 16;
        }
        // This type is followed by a 16-byte identifier, counted as header so that the body starts
        // after it.
        if (type == fourcc("uuid")) {
            reader.take(16);
            header += 16;
        }
        if (size == 0)
            size = header + quint64(reader.left()); // to the end
        // The size includes the header, so a smaller one would wrap round in the subtraction
        // below. A size of 20 with a header of 8 leaves a body of 12.
        if (!reader.ok() || size < header)
            return boxes;
        const QByteArrayView body = reader.take(size - header);
        if (!reader.ok())
            return boxes;
        boxes.append({type, body});
    }
    *whole = true;
    return boxes;
}

// The strict form, used for everything inside the meta box: one box that does not fit, or stray
// bytes at the end, fails the whole list.
std::optional<QList<Box>> allBoxesIn(QByteArrayView data) {
    bool whole = false;
    QList<Box> boxes = boxesIn(data, &whole);
    if (!whole)
        return std::nullopt;
    return boxes;
}

// The offset counts from the item's base offset. A length of 0 means up to the end of the source,
// as itemBytes reads it.
struct Extent {
    quint64 offset = 0;
    quint64 length = 0;
};

// Put together from several boxes under the item's id, in whatever order they come. An item that
// no "infe" entry names keeps type 0, which addOwn refuses.
struct Item {
    quint32 type = 0;
    bool located = false;
    int construction = 0; // 0: in the file, 1: in the item data box
    quint64 baseOffset = 0;
    QList<Extent> extents;
    QList<int> properties; // indexes into Meta::properties
};

// Holds views into the file's bytes and must not outlive them. `extents` is the running total over
// all items that kMaxExtents limits.
struct Meta {
    std::optional<quint32> primary;
    QHash<quint32, Item> items;
    QList<Box> properties;
    QHash<quint32, QList<quint32>> madeOf;      // "dimg": the items a derived image uses
    QHash<quint32, QList<quint32>> auxiliaries; // "auxl": the auxiliary images of an item
    QByteArrayView itemData;                    // "idat"
    int extents = 0;
};

bool readPrimary(QByteArrayView body, Meta& meta) {
    ByteReader reader(body);
    const quint32 version = reader.fullBoxHeader();
    // Version 0 stores a 16-bit id, later versions a 32-bit one.
    meta.primary = version == 0 ? reader.u16() : reader.u32();
    return reader.ok();
}

bool readItemInfo(QByteArrayView body, Meta& meta) {
    ByteReader reader(body);
    const quint32 version = reader.fullBoxHeader();
    reader.read(version == 0 ? 2 : 4); // the count; the boxes tell
    const auto entries = allBoxesIn(reader.take(quint64(reader.left())));
    if (!reader.ok() || !entries)
        return false;
    for (const Box& entry : *entries) {
        if (entry.type != fourcc("infe"))
            continue;
        ByteReader info(entry.body);
        const quint32 infoVersion = info.fullBoxHeader();
        if (infoVersion < 2)
            continue; // no item type: no image
        const quint32 id = infoVersion == 2 ? info.u16() : info.u32();
        info.u16(); // protection
        const quint32 type = info.u32();
        if (!info.ok())
            return false;
        // Creates the item or completes one that the location or property box has already made.
        meta.items[id].type = type;
    }
    return true;
}

bool readLocations(QByteArrayView body, Meta& meta) {
    ByteReader reader(body);
    const quint32 version = reader.fullBoxHeader();
    // Later versions could lay the fields out differently, so they are refused rather than
    // misread.
    if (version > 2)
        return false;
    const quint32 sizes = reader.u8();
    const quint32 moreSizes = reader.u8();
    // Each half byte is a field width in bytes: 0x44 means 4-byte offsets and 4-byte lengths.
    const int offsetSize = int(sizes >> 4);
    const int lengthSize = int(sizes & 15);
    const int baseOffsetSize = int(moreSizes >> 4);
    // Version 0 has no extent index, so its low four bits are ignored.
    const int indexSize = version >= 1 ? int(moreSizes & 15) : 0;
    for (const int size : {offsetSize, lengthSize, baseOffsetSize, indexSize}) {
        if (size != 0 && size != 4 && size != 8)
            return false;
    }
    const quint32 count = version < 2 ? reader.u16() : reader.u32();
    for (quint32 i = 0; i < count && reader.ok(); ++i) {
        const quint32 id = version < 2 ? reader.u16() : reader.u32();
        Item& item = meta.items[id];
        item.located = true;
        item.construction = version >= 1 ? int(reader.u16() & 15) : 0;
        reader.u16(); // data reference
        item.baseOffset = reader.read(baseOffsetSize);
        const quint32 extents = reader.u16();
        // When an id is listed twice, the later entry's extents replace the earlier ones; both
        // still count towards the limit.
        item.extents.clear();
        for (quint32 e = 0; e < extents && reader.ok(); ++e) {
            // The end of the data cannot bound this loop alone: with all field widths 0, an extent
            // takes no bytes at all.
            if (++meta.extents > kMaxExtents)
                return false;
            // Read only to move past it.
            reader.read(indexSize);
            const quint64 offset = reader.read(offsetSize);
            item.extents.append({offset, reader.read(lengthSize)});
        }
    }
    return reader.ok();
}

// A "dimg" reference runs from a derived image to its parts and is kept that way, in order. An
// "auxl" reference runs from the auxiliary image to its master, so it is stored the other way
// round, letting the walk go from a picture to its alpha.
bool readReferences(QByteArrayView body, Meta& meta) {
    ByteReader reader(body);
    const quint32 version = reader.fullBoxHeader();
    const auto references = allBoxesIn(reader.take(quint64(reader.left())));
    if (!reader.ok() || !references)
        return false;
    const int idSize = version == 0 ? 2 : 4;
    for (const Box& reference : *references) {
        ByteReader fields(reference.body);
        const quint32 from = quint32(fields.read(idSize));
        const quint32 count = fields.u16();
        QList<quint32> to;
        for (quint32 i = 0; i < count && fields.ok(); ++i)
            to.append(quint32(fields.read(idSize)));
        if (!fields.ok())
            return false;
        // As the decoder reads them: the first list of an item counts.
        if (reference.type == fourcc("dimg") && !meta.madeOf.contains(from))
            meta.madeOf.insert(from, to);
        else if (reference.type == fourcc("auxl"))
            for (const quint32 master : std::as_const(to))
                meta.auxiliaries[master].append(from);
    }
    return true;
}

bool readAssociations(QByteArrayView body, Meta& meta) {
    ByteReader reader(body);
    quint32 flags = 0;
    const quint32 version = reader.fullBoxHeader(&flags);
    const quint32 entries = reader.u32();
    for (quint32 i = 0; i < entries && reader.ok(); ++i) {
        const quint32 id = version < 1 ? reader.u16() : reader.u32();
        const quint32 count = reader.u8();
        for (quint32 a = 0; a < count && reader.ok(); ++a) {
            // The top bit only marks the property as essential and is masked off, leaving 15 or 7
            // bits of index.
            const int index = (flags & 1) ? int(reader.u16() & 0x7fff) : int(reader.u8() & 0x7f);
            // Indexes in the file start at 1, and 0 stands for no property, so 3 is stored as 2.
            // The upper end is checked later, in property(), as the list of properties may not
            // have been read yet.
            if (index > 0)
                meta.items[id].properties.append(index - 1);
        }
    }
    return reader.ok();
}

bool readProperties(QByteArrayView body, Meta& meta) {
    const auto children = allBoxesIn(body);
    if (!children)
        return false;
    for (const Box& child : *children) {
        if (child.type == fourcc("ipco")) {
            const auto properties = allBoxesIn(child.body);
            if (!properties)
                return false;
            // A further list is appended, so its indexes continue after those of the one before.
            meta.properties += *properties;
        } else if (child.type == fourcc("ipma") && !readAssociations(child.body, meta)) {
            return false;
        }
    }
    return true;
}

std::optional<Meta> readMeta(QByteArrayView file) {
    bool whole = false;
    // `whole` is ignored here: bytes after the meta box that are no proper boxes do not matter, as
    // long as the box itself was reached.
    const QList<Box> top = boxesIn(file, &whole);
    const auto meta = std::find_if(top.cbegin(), top.cend(),
                                   [](const Box& box) { return box.type == fourcc("meta"); });
    if (meta == top.cend())
        return std::nullopt;
    ByteReader reader(meta->body);
    // The meta box has a version and flags before its children; they are skipped.
    reader.fullBoxHeader();
    const auto children = allBoxesIn(reader.take(quint64(reader.left())));
    if (!reader.ok() || !children)
        return std::nullopt;
    Meta result;
    for (const Box& child : *children) {
        bool ok = true;
        switch (child.type) {
        case fourcc("pitm"):
            ok = readPrimary(child.body, result);
            break;
        case fourcc("iinf"):
            ok = readItemInfo(child.body, result);
            break;
        case fourcc("iloc"):
            ok = readLocations(child.body, result);
            break;
        case fourcc("iref"):
            ok = readReferences(child.body, result);
            break;
        case fourcc("iprp"):
            ok = readProperties(child.body, result);
            break;
        case fourcc("idat"):
            result.itemData = child.body;
            break;
        default:
            break;
        }
        // One unreadable child fails the file, since a cost worked out from half the structure
        // could be too low.
        if (!ok)
            return std::nullopt;
    }
    if (!result.primary)
        return std::nullopt;
    return result;
}

// The item's bytes, from the file or the item data box; never more than
// the file holds.
std::optional<QByteArray> itemBytes(const Meta& meta, const Item& item, QByteArrayView file) {
    // Methods above 1 build an item from other items; such data is not followed.
    if (!item.located || item.construction > 1)
        return std::nullopt;
    const QByteArrayView source = item.construction == 0 ? file : meta.itemData;
    const quint64 size = quint64(source.size());
    QByteArray bytes;
    for (const Extent& extent : item.extents) {
        // Subtracts instead of adding, so large offsets cannot wrap round. With a source of 100
        // bytes and a base of 40, an offset of 70 is refused because only 60 bytes remain.
        if (item.baseOffset > size || extent.offset > size - item.baseOffset)
            return std::nullopt;
        const quint64 offset = item.baseOffset + extent.offset;
        const quint64 length = extent.length == 0 ? size - offset : extent.length;
        // The second test limits the sum: extents may overlap, and many of them naming the same
        // bytes could otherwise grow the copy far beyond the file.
        if (length > size - offset || length > quint64(file.size()) - quint64(bytes.size()))
            return std::nullopt;
        bytes.append(source.sliced(qsizetype(offset), qsizetype(length)));
    }
    return bytes;
}

// The picture size a sequence parameter set gives; none for any other unit.
std::optional<QSize> hevcPictureSize(QByteArrayView unit) {
    // The unit type sits in bits 1 to 6 of the first byte, and 33 is a sequence parameter set:
    // 0x42 >> 1 is 33.
    if (unit.size() < 3 || ((uchar(unit[0]) >> 1) & 0x3f) != 33)
        return std::nullopt;
    QByteArray payload; // without the emulation prevention bytes
    payload.reserve(unit.size());
    int zeros = 0;
    // Starts behind the two-byte unit header.
    for (qsizetype i = 2; i < unit.size(); ++i) {
        const char c = unit[i];
        // A 3 after two zeros was put in by the encoder and is no content: 00 00 03 01 becomes 00
        // 00 01. Left in, it would shift every later field by eight bits.
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        payload.append(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    BitReader bits(payload);
    bits.skip(4);
    // Three bits, so at most 7, which the arrays of 8 can hold.
    const int subLayers = int(bits.bits(3));
    bits.skip(1 + 96); // nesting flag; general profile, tier and level
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[size_t(i)] = bits.bits(1);
        levelPresent[size_t(i)] = bits.bits(1);
    }
    // The pairs of flags are padded to eight: with 2 sub-layers, 2 * (8 - 2) = 12 bits follow
    // them.
    if (subLayers > 0)
        bits.skip(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i)
        bits.skip((profilePresent[size_t(i)] ? 88 : 0) + (levelPresent[size_t(i)] ? 8 : 0));
    bits.expGolomb(); // its id
    // A chroma format of 3 is 4:4:4, the one format with an extra flag before the size.
    if (bits.expGolomb() == 3)
        bits.skip(1); // separate colour planes
    // The coded size, before any cropping; that comes later in the set and is not read.
    const quint64 width = bits.expGolomb();
    const quint64 height = bits.expGolomb();
    // The upper bound also makes the conversion to int below exact.
    if (!bits.ok() || width == 0 || height == 0 || width > 65535 || height > 65535)
        return std::nullopt;
    return QSize(int(width), int(height));
}

// The largest frame an AV1 sequence header allows.
std::optional<QSize> av1FrameSize(QByteArrayView header) {
    BitReader bits(header);
    bits.skip(3 + 1); // profile, still picture
    // The fields before the size have varying lengths, so each must be walked through to find
    // where the size starts.
    if (bits.bits(1)) {
        bits.skip(5); // reduced header: one level
    } else {
        bool decoderModel = false;
        int delayBits = 0;
        if (bits.bits(1)) { // timing info
            bits.skip(64);
            if (bits.bits(1))
                bits.expGolomb();
            decoderModel = bits.bits(1);
            if (decoderModel) {
                // Kept for the operating points below, whose buffer delays have this many bits.
                delayBits = int(bits.bits(5)) + 1;
                bits.skip(32 + 5 + 5);
            }
        }
        const bool initialDelay = bits.bits(1);
        const int points = int(bits.bits(5)) + 1;
        for (int i = 0; i < points && bits.ok(); ++i) {
            bits.skip(12);
            // The tier bit is present only for levels above 7.
            if (bits.bits(5) > 7)
                bits.skip(1);
            // Two delays of delayBits each and a one-bit flag.
            if (decoderModel && bits.bits(1))
                bits.skip(2 * delayBits + 1);
            if (initialDelay && bits.bits(1))
                bits.skip(4);
        }
    }
    // The size is stored as a bit width less one, then a value less one: a field of 11 means 12
    // bits, and a value of 4031 in them a width of 4032. At most 16 bits are read, so a side
    // cannot pass 65536.
    const int widthBits = int(bits.bits(4)) + 1;
    const int heightBits = int(bits.bits(4)) + 1;
    const quint64 width = bits.bits(widthBits) + 1;
    const quint64 height = bits.bits(heightBits) + 1;
    if (!bits.ok())
        return std::nullopt;
    return QSize(int(width), int(height));
}

// Widens `largest` to `size`; false when there is no size.
bool widen(std::optional<QSize>& largest, const std::optional<QSize>& size) {
    if (!size)
        return false;
    // Each side grows on its own: 4000 × 100 and 100 × 3000 give 4000 × 3000, which is never less
    // than either picture.
    largest = largest ? largest->expandedTo(*size) : *size;
    return true;
}

// The largest picture the HEVC units of `units` describe, each after a
// four-byte length (as the decoder reads an item's data).
bool widenByHevcUnits(QByteArrayView units, std::optional<QSize>& largest) {
    ByteReader reader(units);
    while (reader.left() > 0) {
        const QByteArrayView unit = reader.take(reader.u32());
        if (!reader.ok())
            return false;
        // A parameter set whose size cannot be read fails the item instead of being passed over.
        // Other units are skipped, so `largest` may come back unchanged.
        if (unit.size() >= 2 && ((uchar(unit[0]) >> 1) & 0x3f) == 33 &&
            !widen(largest, hevcPictureSize(unit)))
            return false;
    }
    return true;
}

bool widenByHevcConfiguration(QByteArrayView configuration, std::optional<QSize>& largest) {
    ByteReader reader(configuration);
    // Fixed fields in front of the number of arrays.
    reader.take(22);
    const quint32 arrays = reader.u8();
    for (quint32 a = 0; a < arrays && reader.ok(); ++a) {
        reader.u8(); // its unit type; each unit says its own
        const quint32 units = reader.u16();
        for (quint32 u = 0; u < units && reader.ok(); ++u) {
            // Lengths have two bytes here, not four as in the item's data. A failed read gives an
            // empty unit, ends both loops and is reported by the last line.
            const QByteArrayView unit = reader.take(reader.u16());
            if (unit.size() >= 2 && ((uchar(unit[0]) >> 1) & 0x3f) == 33 &&
                !widen(largest, hevcPictureSize(unit)))
                return false;
        }
    }
    return reader.ok();
}

bool widenByAv1Units(QByteArrayView units, std::optional<QSize>& largest) {
    ByteReader reader(units);
    while (reader.left() > 0) {
        const quint32 header = reader.u8();
        if (header & 4)
            reader.u8(); // extension
        quint64 size = 0;
        // Without this flag the unit carries no size and runs to the end of the data.
        if (header & 2) {
            for (int i = 0; i < 8; ++i) {
                const quint32 byte = reader.u8();
                // Seven bits a byte, lowest first, with the top bit announcing another: 0x90 0x03
                // gives 16 + (3 << 7) = 400. Eight bytes at most make 56 bits, so the shift stays
                // in range.
                size |= quint64(byte & 0x7f) << (7 * i);
                if (!(byte & 0x80))
                    break;
            }
        } else {
            size = quint64(reader.left());
        }
        const QByteArrayView unit = reader.take(size);
        if (!reader.ok())
            return false;
        // Type 1 is the sequence header, the unit that carries the frame size.
        if (((header >> 3) & 15) == 1 && !widen(largest, av1FrameSize(unit)))
            return false;
    }
    return true;
}

// Other auxiliary images, such as depth maps, do not match and add nothing to the cost.
bool isAlpha(QByteArrayView auxiliaryType) {
    for (const char* alpha : {"urn:mpeg:avc:2015:auxid:1", "urn:mpeg:hevc:2015:auxid:1",
                              "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"}) {
        if (auxiliaryType == QByteArrayView(alpha))
            return true;
    }
    return false;
}

// Walks the items depth first: add() hands an item to addOwn(), and addDerived() calls add() again
// for every part. Totals and visits carry over between calls, so one counter serves one walk. It
// refers to the Meta, which must outlive it.
class CostCounter {
public:
    CostCounter(const Meta& meta, QByteArrayView file) : m_meta(meta), m_file(file) {}

    // Adds what decoding item `id` takes; false when it cannot be told, or
    // when counting has gone past anything a photo needs.
    bool add(quint32 id, int depth) {
        // Both limits are needed: depth stops loops, while the visit count stops shallow
        // structures that branch widely.
        if (depth > kMaxDepth || ++m_visited > kMaxItemsVisited)
            return false;
        const auto found = m_meta.items.constFind(id);
        if (found == m_meta.items.cend())
            return false;
        const Item& item = *found;
        const std::optional<QSize> declared = declaredSize(item);
        if (!declared || !addOwn(id, item, *declared, depth))
            return false;
        for (const quint32 auxiliary : m_meta.auxiliaries.value(id)) {
            if (isAlphaImage(auxiliary) && !add(auxiliary, depth + 1))
                return false;
        }
        // Checked after each item, so a grid ends at the first tile that passes a limit, such as
        // the 1025th coded picture, without reading the rest.
        return m_cost.codedPictures <= kMaxCodedPictures && m_cost.totalPixels <= kMaxTotalPixels;
    }

    const Cost& cost() const { return m_cost; }

private:
    bool addOwn(quint32 id, const Item& item, const QSize& declared, int depth) {
        switch (item.type) {
        case fourcc("hvc1"):
        case fourcc("av01"): {
            const std::optional<QSize> coded = codedSize(item);
            if (!coded)
                return false;
            ++m_cost.codedPictures;
            // Takes the size from the parameter sets, not the declared one, which is only there
            // for comparison.
            count(*coded, declared);
            return true;
        }
        case fourcc("grid"):
        case fourcc("iovl"):
        case fourcc("iden"):
            return addDerived(id, item, declared, depth);
        default:
            return false;
        }
    }

    bool addDerived(quint32 id, const Item& item, const QSize& declared, int depth) {
        const QList<quint32> parts = m_meta.madeOf.value(id);
        // An identity image has no data or canvas of its own; its single part brings the whole
        // cost.
        if (item.type == fourcc("iden")) {
            if (parts.size() != 1)
                return false;
        } else {
            const std::optional<QByteArray> bytes = itemBytes(m_meta, item, m_file);
            if (!bytes)
                return false;
            ByteReader reader(*bytes);
            const quint32 version = reader.u8();
            const quint32 flags = reader.u8();
            qsizetype tiles = parts.size();
            if (item.type == fourcc("grid")) {
                // Rows and columns are stored less one: 5 and 7 mean 6 × 8 = 48 tiles. The order
                // in which the two are read does not change the product.
                tiles = qsizetype(reader.u8() + 1) * qsizetype(reader.u8() + 1);
            } else {
                reader.take(8); // background colour
                if (version != 0)
                    return false;
            }
            // The lowest flag chooses 32-bit over 16-bit canvas sides.
            const int field = (flags & 1) ? 4 : 2;
            const quint64 width = reader.read(field);
            const quint64 height = reader.read(field);
            // A grid must name exactly as many parts as it has cells. An overlay passes this test
            // by itself, as `tiles` still holds the number of its parts.
            if (!reader.ok() || tiles != parts.size() || width > 65535 || height > 65535)
                return false;
            // The canvas counts besides its tiles: 48 tiles of 512 × 512 are 12,582,912 pixels,
            // and a canvas of 4032 × 3024 adds 12,192,768.
            count(QSize(int(width), int(height)), declared);
        }
        for (const quint32 part : parts) {
            if (!add(part, depth + 1))
                return false;
        }
        return true;
    }

    std::optional<QSize> declaredSize(const Item& item) const {
        // An item without this property has no size to compare with, so add() refuses it.
        const Box* extents = property(item, fourcc("ispe"));
        if (!extents)
            return std::nullopt;
        ByteReader reader(extents->body);
        reader.fullBoxHeader();
        const quint32 width = reader.u32();
        const quint32 height = reader.u32();
        if (!reader.ok() || width > 65535 || height > 65535)
            return std::nullopt;
        return QSize(int(width), int(height));
    }

    // The largest picture the item's parameter sets describe, in its
    // configuration and in its own data (which the decoder reads after it).
    std::optional<QSize> codedSize(const Item& item) const {
        const bool hevc = item.type == fourcc("hvc1");
        const Box* configuration = property(item, hevc ? fourcc("hvcC") : fourcc("av1C"));
        const std::optional<QByteArray> data = itemBytes(m_meta, item, m_file);
        if (!configuration || !data)
            return std::nullopt;
        std::optional<QSize> largest;
        // Both sources must be readable, and the larger size wins, so a small size in the
        // configuration cannot hide a large one in the data. For AV1 the units start after four
        // fixed bytes; std::min keeps the cut inside a shorter body.
        const bool read = hevc ? widenByHevcConfiguration(configuration->body, largest) &&
                                     widenByHevcUnits(*data, largest)
                               : widenByAv1Units(configuration->body.sliced(std::min<qsizetype>(
                                                     4, configuration->body.size())),
                                                 largest) &&
                                     widenByAv1Units(*data, largest);
        if (!read)
            return std::nullopt;
        // Still empty when neither source held a parameter set, which refuses the item too.
        return largest;
    }

    bool isAlphaImage(quint32 id) const {
        // An unknown id gives an empty item without properties, hence no alpha image.
        const Item item = m_meta.items.value(id);
        const Box* type = property(item, fourcc("auxC"));
        if (!type)
            return false;
        ByteReader reader(type->body);
        reader.fullBoxHeader();
        const QByteArrayView rest = reader.take(quint64(reader.left()));
        // The name ends at a zero byte and more data may follow it; without a zero, all the rest
        // is the name.
        const qsizetype end = rest.indexOf('\0');
        return isAlpha(end < 0 ? rest : rest.first(end));
    }

    const Box* property(const Item& item, quint32 type) const {
        for (const int index : item.properties) {
            // Indexes come straight from the file, so they are checked here. The first property of
            // the type wins, and the pointer leads into the Meta.
            if (index < m_meta.properties.size() && m_meta.properties.at(index).type == type)
                return &m_meta.properties.at(index);
        }
        return nullptr;
    }

    void count(const QSize& size, const QSize& declared) {
        const qint64 pixels = ImageBudget::pixels(size);
        m_cost.totalPixels += pixels;
        m_cost.largestPicture = std::max(m_cost.largestPicture, pixels);
        // With a declared width of 1000, a coded width of 1064 passes and 1065 sets the flag.
        // Counting goes on; fitsTheBudget() acts on the flag.
        if (size.width() > declared.width() + kBlockPadding ||
            size.height() > declared.height() + kBlockPadding)
            m_cost.largerThanDeclared = true;
    }

    const Meta& m_meta;
    QByteArrayView m_file;
    Cost m_cost;
    int m_visited = 0;
};

} // namespace

std::optional<Cost> costOf(QByteArrayView file) {
    const std::optional<Meta> meta = readMeta(file);
    if (!meta)
        return std::nullopt;
    CostCounter counter(*meta, file);
    // A cost is handed out only after a complete walk, never a partial sum.
    if (!counter.add(*meta->primary, 0))
        return std::nullopt;
    return counter.cost();
}

// costOf() already gives up beyond the limits on total pixels and coded pictures; this adds the
// limit for a single picture and refuses one coded larger than declared.
bool fitsTheBudget(QByteArrayView file) {
    const std::optional<Cost> cost = costOf(file);
    return cost && !cost->largerThanDeclared &&
           cost->largestPicture <= ImageBudget::kMaxDecodedPixels &&
           cost->totalPixels <= kMaxTotalPixels && cost->codedPictures <= kMaxCodedPictures;
}

} // namespace HeifPreflight
