/*
 * Lays out circles and their names by hand instead of with a layout. The size hints use the widest
 * and the narrowest gap, and resizeEvent() picks the gap between these that fits the actual width.
 */
#include "platform/ui/grouped/SwatchRow.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLabel>

#include "platform/style/TextStyle.h"

namespace {

constexpr int kGap = 16;
constexpr int kMinimumGap = 4;

} // namespace

SwatchRow::SwatchRow(QWidget* parent) : QWidget(parent) {}

void SwatchRow::addSwatch(QWidget* circle, QLabel* name) {
    circle->setParent(this);
    name->setParent(this);
    m_swatches.append({circle, name});
}

QSize SwatchRow::sizeHint() const {
    return QSize(widthFor(kGap), rowHeight());
}

QSize SwatchRow::minimumSizeHint() const {
    return QSize(widthFor(kMinimumGap), rowHeight());
}

void SwatchRow::resizeEvent(QResizeEvent*) {
    const int count = int(m_swatches.size());
    const int free = width() - 2 * kShadowRoom - count * kDiameter;
    // Five swatches in a width of 220 leave 220 - 8 - 180 = 32, so each of the four gaps is 8. A
    // single swatch has no gap, which also avoids dividing by zero.
    const int gap = count > 1 ? std::clamp(free / (count - 1), kMinimumGap, kGap) : 0;
    const int button = kDiameter + 2 * kShadowRoom;
    for (int i = 0; i < count; ++i) {
        const int left = i * (kDiameter + gap);
        m_swatches[i].circle->setGeometry(left, 0, button, button);
        // The name sits 4 points below the circle, centred under it.
        const int nameWidth = kDiameter + gap;
        // A name is as wide as the step from one circle to the next, so neighbouring names meet
        // but do not overlap.
        m_swatches[i].name->setGeometry(left + button / 2 - nameWidth / 2,
                                        kShadowRoom + kDiameter + 4, nameWidth, nameHeight());
    }
}

int SwatchRow::widthFor(int gap) const {
    const int count = int(m_swatches.size());
    return count * kDiameter + std::max(0, count - 1) * gap + 2 * kShadowRoom;
}

int SwatchRow::nameHeight() const {
    return QFontMetrics(Fonts::system(9)).height();
}

int SwatchRow::rowHeight() const {
    return kShadowRoom + kDiameter + 4 + nameHeight();
}
