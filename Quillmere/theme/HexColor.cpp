/*
 * Turns text into a colour in three steps: trim both ends, scan the leading hex number, then split
 * its low 24 bits into channels.
 */
#include "theme/HexColor.h"

#include <limits>

namespace {

bool isAlphanumeric(QChar c) {
    return c.isLetterOrNumber() || c.isMark();
}

QString trimmedToAlphanumerics(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !isAlphanumeric(text[begin]))
        ++begin;
    while (end > begin && !isAlphanumeric(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads a leading hexadecimal number the way a text scanner does: an optional
// "0x" prefix, then digits; a number too large for 64 bits reads as the maximum.
quint64 scanHex(const QString& text) {
    qsizetype i = 0;
    // The prefix is skipped only when a hex digit follows it; otherwise "0xZZ" scans as the single
    // digit 0 and stops at the x.
    if (text.size() > 2 && text[0] == QLatin1Char('0') &&
        (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X')) && hexDigit(text[2]) >= 0)
        i = 2;
    quint64 value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            break;
        // Above this limit the next shift would drop set top bits. The flag outlives the loop, so
        // the result saturates, which colourFromHex's masks turn into white.
        if (value > (std::numeric_limits<quint64>::max() >> 4))
            overflow = true;
        value = (value << 4) | quint64(digit);
    }
    return overflow ? std::numeric_limits<quint64>::max() : value;
}

} // namespace

QColor colorFromHex(const QString& hex) {
    const quint64 value = scanHex(trimmedToAlphanumerics(hex));
    // "#D4793A" scans as 0xD4793A, giving 212, 121 and 58.
    const int red = int((value >> 16) & 0xFF);
    const int green = int((value >> 8) & 0xFF);
    const int blue = int(value & 0xFF);
    return QColor::fromRgb(red, green, blue);
}
