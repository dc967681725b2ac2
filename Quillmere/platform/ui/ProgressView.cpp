/*
 * Draws a wheel of spokes and turns it by advancing a step counter on a timer, from which each
 * paint derives the fade of every spoke. The timer runs only between the show and hide events, and
 * the counter keeps its value in between. Scaling changes the widget's fixed size, and painting
 * measures that size.
 */
#include "platform/ui/ProgressView.h"

#include <cmath>

#include <QPainter>
#include <QTimer>

namespace {
constexpr int kSpokes = 8;
constexpr int kBaseSide = 20;
} // namespace

ProgressView::ProgressView(QWidget* parent)
    : QWidget(parent), m_timer(new QTimer(this)), m_color(142, 142, 147) {
    setObjectName(QStringLiteral("progressView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Eight steps of 80 ms make a full turn in about 640 ms.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
    setFixedSize(sizeHint());
}

void ProgressView::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ProgressView::setScale(double scale) {
    m_scale = scale;
    setFixedSize(sizeHint());
    update();
}

QSize ProgressView::sizeHint() const {
    // Rounded to whole pixels: a scale of 0.82 gives 16.4 and so a side of 16.
    const int side = int(std::lround(kBaseSide * m_scale));
    return QSize(side, side);
}

void ProgressView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
}

void ProgressView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
}

void ProgressView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const double outer = side / 2.0;
    const double inner = outer * 0.45;
    QPen pen;
    pen.setWidthF(std::max(1.5, side / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; the others fade behind it.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor color = m_color;
        // Age runs from 0 to 7, so alpha falls evenly from 1.0 to 0.2, replacing the colour's own
        // alpha. At step 2, spoke 2 has age 0 and spoke 3 has age 7, the faintest.
        color.setAlphaF(1.0 - 0.8 * age / double(kSpokes - 1));
        pen.setColor(color);
        painter.setPen(pen);
        // The quarter turn puts spoke 0 at the top; y grows downwards, so the spokes run
        // clockwise.
        const double angle = 2 * M_PI * i / kSpokes - M_PI / 2;
        // The outer end is pulled in by half the pen width to keep the round cap inside the
        // widget: at side 20 the spoke runs from 4.5 to 9.
        painter.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         QPointF(std::cos(angle) * (outer - pen.widthF() / 2),
                                 std::sin(angle) * (outer - pen.widthF() / 2)));
    }
}
