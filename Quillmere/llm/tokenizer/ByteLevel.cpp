#include "llm/tokenizer/ByteLevel.h"

#include <array>

namespace ByteLevel {

namespace {

struct Alphabet {
    std::array<char16_t, 256> charOfByte{};
    std::array<int16_t, 512> byteOfChar{}; // every stand-in is below U+0200

    Alphabet() {
        byteOfChar.fill(-1);
        // Printable Latin-1 bytes stand for themselves; the others are moved
        // to U+0100 and up, in byte order.
        const auto printable = [](int b) {
            return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        };
        // 68 bytes are not printable and take 256 to 323: byte 0 becomes U+0100, and the space,
        // byte 32, becomes U+0120.
        int next = 256;
        for (int b = 0; b < 256; ++b) {
            const int c = printable(b) ? b : next++;
            charOfByte[b] = char16_t(c);
            byteOfChar[c] = int16_t(b);
        }
    }
};

const Alphabet& alphabet() {
    static const Alphabet table;
    return table;
}

} // namespace

QString fromBytes(std::string_view bytes) {
    const Alphabet& a = alphabet();
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    // Without the cast, bytes from 0x80 up would be negative indices where char is signed.
    for (const char byte : bytes)
        *out++ = QChar(a.charOfByte[uint8_t(byte)]);
    return text;
}

std::optional<std::string> toBytes(QStringView text) {
    const Alphabet& a = alphabet();
    std::string bytes;
    bytes.reserve(size_t(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The size test must come first, as it guards the lookup. One character outside the
        // alphabet, such as a plain space, rejects the whole text.
        if (u >= a.byteOfChar.size() || a.byteOfChar[u] < 0)
            return std::nullopt;
        bytes.push_back(char(a.byteOfChar[u]));
    }
    return bytes;
}

} // namespace ByteLevel
