#include "platform/style/SystemColors.h"

namespace SystemColors {

QColor label(bool dark) {
    return dark ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x00, 0x00, 0x00);
}

// The secondary label is a translucent tint; drawn on the matching
// background it gives these opaque values.
QColor secondaryLabel(bool dark) {
    return dark ? QColor(0x98, 0x98, 0x9F) : QColor(0x8A, 0x8A, 0x8E);
}

QColor placeholder(bool dark) {
    return dark ? QColor(0x5E, 0x5E, 0x63) : QColor(0xC4, 0xC4, 0xC6);
}

QColor separator(bool dark) {
    return dark ? QColor(0x38, 0x38, 0x3A) : QColor(0xC6, 0xC6, 0xC8);
}

QColor background(bool dark) {
    return dark ? QColor(0x00, 0x00, 0x00) : QColor(0xFF, 0xFF, 0xFF);
}

QColor groupedBackground(bool dark) {
    return dark ? QColor(0x00, 0x00, 0x00) : QColor(0xF2, 0xF2, 0xF7);
}

QColor secondaryGroupedBackground(bool dark) {
    return dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xFF, 0xFF, 0xFF);
}

QColor gray() {
    return QColor(0x8E, 0x8E, 0x93);
}

QColor red(bool dark) {
    return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

QColor green(bool dark) {
    return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
}

QColor blue(bool dark) {
    return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
}

} // namespace SystemColors
