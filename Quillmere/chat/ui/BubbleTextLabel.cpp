/*
 * Lays out and paints a label's plain text with its own QTextLayout instead of QLabel's. Size
 * queries and painting all go through one cached layout in linesFor(), rebuilt when the width or
 * the text differs from the cached one and emptied on a font change. Because measuring and drawing
 * share that layout, the reported height is the height of the lines painted.
 */
#include "chat/ui/BubbleTextLabel.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include "markdown/WrappableText.h"

namespace {

// Line breaks as forced line breaks, and break opportunities inside runs too
// long for a line, so that laying out costs in proportion to the text.
QString shownText(const QString& text) {
    QString lines = text;
    // QTextLayout starts a new line at a line separator but not at '\n'.
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return WrappableText::of(lines).shown();
}

} // namespace

BubbleTextLabel::BubbleTextLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

BubbleTextLabel::~BubbleTextLabel() = default;

const BubbleTextLabel::Lines& BubbleTextLabel::linesFor(int width) const {
    width = std::max(width, 1);
    // A rebuild replaces the layout, so a reference from textLayout() lasts only until a call with
    // another width or text.
    if (m_lines.layout && m_lines.width == width && m_lines.text == text())
        return m_lines;
    m_lines.width = width;
    m_lines.text = text();
    m_lines.layout = std::make_unique<QTextLayout>(shownText(m_lines.text), font());
    QTextLayout& layout = *m_lines.layout;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    qreal widest = 0;
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    // Without wrapping there is one line more than there are separators: two separators give three
    // lines, so a fourth means a wrap and the full width is reported.
    const bool wrapped = lines > layout.text().count(QChar::LineSeparator) + 1;
    // Rounded up so the text still fits at the reported width: 80.2 becomes 81, where 80 could
    // force a wrap.
    m_lines.natural = wrapped ? width : std::min(width, int(std::ceil(widest)));
    m_lines.height = int(std::ceil(y));
    return m_lines;
}

const QTextLayout& BubbleTextLabel::textLayout(int width) const {
    return *linesFor(width).layout;
}

int BubbleTextLabel::naturalWidth(int width) const {
    return linesFor(width).natural;
}

int BubbleTextLabel::heightForWidth(int width) const {
    return linesFor(width).height;
}

QSize BubbleTextLabel::sizeHint() const {
    // The huge width leaves ordinary lines unwrapped. The height is then asked for at the
    // resulting width, which leaves the cache holding that layout.
    const int width = naturalWidth(QWIDGETSIZE_MAX / 4);
    return QSize(width, heightForWidth(width));
}

QSize BubbleTextLabel::minimumSizeHint() const {
    return QSize(fontMetrics().averageCharWidth(), fontMetrics().height());
}

void BubbleTextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The font is not part of the cache check, so lines measured in the old font would
        // otherwise be reused.
        m_lines = Lines();
        updateGeometry();
    }
}

void BubbleTextLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Only the lines in the exposed area are drawn.
    linesFor(width()).layout->draw(&painter, QPointF(0, 0), {}, QRectF(event->rect()));
}
