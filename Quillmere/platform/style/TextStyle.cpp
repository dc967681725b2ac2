#include "platform/style/TextStyle.h"

#include <QStringList>

namespace Fonts {

namespace {
// Emoji come in colour from Noto Color Emoji: it follows the Chinese font
// (which draws letters, digits and spaces, all of which the emoji font also
// has) and comes before the fonts that hold black-and-white symbols.
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

QStringList families(FontDesign design) {
    switch (design) {
    case FontDesign::monospaced:
        return {QStringLiteral("Noto Sans Mono CJK SC"), kEmojiFamily,
                QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")};
    case FontDesign::serif:
        return {QStringLiteral("Noto Serif CJK SC"), kEmojiFamily, QStringLiteral("DejaVu Serif"),
                QStringLiteral("serif")};
    case FontDesign::rounded:
    case FontDesign::standard:
        break;
    }
    return {QStringLiteral("Noto Sans CJK SC"), kEmojiFamily, QStringLiteral("Noto Sans"),
            QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")};
}
} // namespace

double pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle:
        return 34;
    case TextStyle::title:
        return 28;
    case TextStyle::title2:
        return 22;
    case TextStyle::title3:
        return 20;
    case TextStyle::headline:
    case TextStyle::body:
        return 17;
    case TextStyle::callout:
        return 16;
    case TextStyle::subheadline:
        return 15;
    case TextStyle::footnote:
        return 13;
    case TextStyle::caption:
        return 12;
    case TextStyle::caption2:
        return 11;
    }
    return 17;
}

QFont system(double pixelSize, QFont::Weight weight, FontDesign design) {
    QFont font;
    font.setFamilies(families(design));
    font.setPixelSize(qMax(1, int(qRound(pixelSize))));
    font.setWeight(weight);
    if (design == FontDesign::monospaced)
        font.setStyleHint(QFont::Monospace);
    return font;
}

QFont font(TextStyle style) {
    return system(pixelSize(style), style == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
}

} // namespace Fonts
