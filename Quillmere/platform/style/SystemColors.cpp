/*
 * Holds the fixed colours of the interface, most of them as a pair for dark and light. The
 * functions keep no state and do not look up the current theme: the caller passes `dark` and has
 * to ask again when the theme changes. Most values are opaque; those with a fourth number blend
 * with whatever is drawn beneath them.
 */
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

QColor tertiaryLabel(bool dark) {
    // A change to the placeholder colour changes this one too.
    return placeholder(dark);
}

QColor sectionHeader(bool dark) {
    return dark ? QColor(0x8D, 0x8D, 0x93) : QColor(0x6D, 0x6D, 0x72);
}

QColor separator(bool dark) {
    return dark ? QColor(0x38, 0x38, 0x3A) : QColor(0xC6, 0xC6, 0xC8);
}

QColor sheetSeparator(bool dark) {
    // Differs from separator() in light mode alone, where it is paler.
    return dark ? QColor(0x38, 0x38, 0x3A) : QColor(0xD8, 0xD8, 0xDC);
}

QColor translucentSeparator(bool dark) {
    // An alpha of 153 out of 255 is 60 %, and 74 is about 29 %.
    return dark ? QColor(84, 84, 88, 153) : QColor(60, 60, 67, 74);
}

QColor background(bool dark) {
    return dark ? QColor(0x00, 0x00, 0x00) : QColor(0xFF, 0xFF, 0xFF);
}

// The same black as background() in dark mode; the two differ in light mode.
QColor groupedBackground(bool dark) {
    return dark ? QColor(0x00, 0x00, 0x00) : QColor(0xF2, 0xF2, 0xF7);
}

QColor secondaryGroupedBackground(bool dark) {
    return dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xFF, 0xFF, 0xFF);
}

QColor pressedCell(bool dark) {
    return dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xD1, 0xD1, 0xD6);
}

QColor quaternaryFill(bool dark) {
    // About 16 % opaque in dark mode and 18 % in light.
    return dark ? QColor(235, 235, 245, 41) : QColor(60, 60, 67, 46);
}

QColor tertiaryForeground(bool dark) {
    // Both modes are about 30 % opaque (77 of 255).
    return dark ? QColor(235, 235, 245, 77) : QColor(60, 60, 67, 77);
}

// Takes no `dark`, as one value serves both modes.
QColor gray() {
    return QColor(0x8E, 0x8E, 0x93);
}

QColor red(bool dark) {
    return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

QColor orange(bool dark) {
    return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
}

QColor yellow(bool dark) {
    return dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xFF, 0xCC, 0x00);
}

QColor green(bool dark) {
    return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
}

QColor blue(bool dark) {
    return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
}

} // namespace SystemColors
