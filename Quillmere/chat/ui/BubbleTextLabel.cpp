#include "chat/ui/BubbleTextLabel.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace {

QString shownText(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return shown;
}

} // namespace

BubbleTextLabel::BubbleTextLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int BubbleTextLabel::layOut(QTextLayout& layout, int width, int& natural) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.beginLayout();
    qreal y = 0;
    qreal widest = 0;
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    const bool wrapped = lines > layout.text().count(QChar::LineSeparator) + 1;
    natural = wrapped ? width : std::min(width, int(std::ceil(widest)));
    return int(std::ceil(y));
}

const BubbleTextLabel::Lines& BubbleTextLabel::linesFor(int width) const {
    width = std::max(width, 1);
    if (m_lines.width != width || m_lines.text != text()) {
        QTextLayout layout(shownText(text()));
        m_lines.width = width;
        m_lines.text = text();
        m_lines.height = layOut(layout, width, m_lines.natural);
    }
    return m_lines;
}

int BubbleTextLabel::naturalWidth(int width) const {
    return linesFor(width).natural;
}

int BubbleTextLabel::heightForWidth(int width) const {
    return linesFor(width).height;
}

QSize BubbleTextLabel::sizeHint() const {
    const int width = naturalWidth(QWIDGETSIZE_MAX / 4);
    return QSize(width, heightForWidth(width));
}

QSize BubbleTextLabel::minimumSizeHint() const {
    return QSize(fontMetrics().averageCharWidth(), fontMetrics().height());
}

void BubbleTextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_lines = Lines();
        updateGeometry();
    }
}

void BubbleTextLabel::paintEvent(QPaintEvent*) {
    QTextLayout layout(shownText(text()));
    int natural = 0;
    layOut(layout, width(), natural);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(0, 0));
}
