#pragma once

#include <QFont>

// The platform's named text styles and system fonts, in points taken as
// pixels at 1x, with Noto CJK for Chinese text.
enum class TextStyle {
    largeTitle,  // 34
    title,       // 28
    title2,      // 22
    title3,      // 20
    headline,    // 17 semibold
    body,        // 17
    callout,     // 16
    subheadline, // 15
    footnote,    // 13
    caption,     // 12
    caption2,    // 11
};

enum class FontDesign { standard, rounded, monospaced, serif };

namespace Fonts {

QFont font(TextStyle style);
QFont system(double pixelSize, QFont::Weight weight = QFont::Normal,
             FontDesign design = FontDesign::standard);
double pixelSize(TextStyle style);

} // namespace Fonts
