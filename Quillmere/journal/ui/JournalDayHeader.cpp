/*
 * Lays out one day's label at the left of a fixed-height row and paints a thin line through the
 * space that is left. The label is a child widget, while the line is drawn in paintEvent() from
 * the label's current geometry, so it follows the text's width. setColor() feeds both.
 */
#include "journal/ui/JournalDayHeader.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "platform/style/TextStyle.h"
#include "platform/ui/painted/Painting.h"

namespace {

constexpr int kSideInset = 16;
constexpr int kTopInset = 12;
constexpr int kBottomInset = 4;
constexpr int kSpacing = 8;

// Shared by the label and rowHeight(), so the computed height always fits the font in use.
QFont labelFont() {
    return Fonts::system(13, QFont::Medium);
}

} // namespace

JournalDayHeader::JournalDayHeader(const QString& dayKey, QWidget* parent)
    : QWidget(parent), m_dayKey(dayKey), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("dayHeader"));
    setProperty("dayKey", dayKey);
    m_label->setObjectName(QStringLiteral("dayLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(labelFont());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kSideInset, kTopInset, kSideInset, kBottomInset);
    row->setSpacing(kSpacing);
    row->addWidget(m_label);
    row->addStretch(1);
    setFixedHeight(rowHeight());
}

int JournalDayHeader::rowHeight() {
    return kTopInset + QFontMetrics(labelFont()).height() + kBottomInset;
}

QString JournalDayHeader::text() const {
    return m_label->text();
}

void JournalDayHeader::setText(const QString& text) {
    if (m_label->text() != text)
        m_label->setText(text);
}

void JournalDayHeader::setColor(const QColor& color) {
    // Skips the palette change and repaint when the colour is the same.
    if (m_color == color)
        return;
    m_color = color;
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, color);
    m_label->setPalette(palette);
    update();
}

void JournalDayHeader::paintEvent(QPaintEvent*) {
    // The hairline takes the rest of the row, centred on the label.
    const QRect label = m_label->geometry();
    // QRect::right() is the last pixel inside, hence the + 1. A label at x 16 and 50 wide has
    // right() 65, so the line starts at 65 + 1 + 8 = 74; in a row 400 wide it ends at 384.
    const double left = label.right() + 1 + kSpacing;
    const double right = width() - kSideInset;
    if (right <= left)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(left, label.center().y() + 0.25, right - left, 0.5),
                     Painting::withOpacity(m_color, 0.15));
}
