/*
 * Draws the accent-coloured confirmation capsule and animates it in and out. setShown starts one
 * of two animations, whose ticks write m_opacity and m_scale; paintEvent reads only those two and
 * the theme, so the look follows from them at any moment. The widget stays hidden until shown, and
 * hides again when the fade has ended or finishAnimations cuts it short. Size and painting measure
 * the same font, symbol and paddings, so a change to one has to be made in both.
 */
#include "journal/ui/PostSuccessToast.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "platform/style/Spring.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

const QString kText = QStringLiteral("已记录");
constexpr int kSymbolPointSize = 14;
constexpr int kSpacing = 6;
constexpr int kHorizontalPadding = 16;
constexpr int kVerticalPadding = 8;
constexpr double kShadowRadius = 8;

QFont textFont() {
    return Fonts::system(13, QFont::Medium);
}

} // namespace

PostSuccessToast::PostSuccessToast(QWidget* parent)
    : QWidget(parent), m_appear(new SpringAnimation(Spring{0.4, 0.7}, this)),
      m_fade(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("postSuccessToast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    hide();

    m_appear->setStartValue(0.0);
    m_appear->setEndValue(1.0);
    // A spring can run past its end value. The opacity is clamped to its valid range, while the
    // scale follows the overshoot: progress 1.05 gives a scale of 1.01, which makes the small
    // bounce.
    connect(m_appear, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double progress = value.toDouble();
        m_opacity = std::clamp(progress, 0.0, 1.0);
        m_scale = 0.8 + 0.2 * progress;
        update();
    });

    m_fade->setDuration(300);
    m_fade->setEasingCurve(easeOutCurve());
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toDouble();
        update();
    });
    // The m_shown test keeps a toast that was shown again from being hidden by the end of an older
    // fade.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (!m_shown)
            hide();
    });
}

QSize PostSuccessToast::sizeHint() const {
    const QFontMetrics metrics(textFont());
    const int symbol = SystemSymbols::pixelSizeForFont(kSymbolPointSize);
    const int width = kHorizontalPadding * 2 + symbol + kSpacing + metrics.horizontalAdvance(kText);
    const int height = kVerticalPadding * 2 + std::max(symbol, metrics.height());
    return QSize(width + 2 * shadowRoom, height + 2 * shadowRoom);
}

void PostSuccessToast::setTheme(const AppTheme& theme) {
    m_theme = theme;
    update();
}

void PostSuccessToast::setShown(bool shown) {
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown) {
        // The fade has to stop before the opacity is reset, or its next tick would overwrite the
        // new value.
        m_fade->stop();
        m_opacity = 0;
        m_scale = 0.8;
        show();
        raise();
        m_appear->stop();
        m_appear->animateTo(0.0, 1.0);
    } else {
        m_appear->stop();
        m_scale = 1;
        // Starting from the current opacity avoids a flash: a toast dismissed at 0.4 while still
        // appearing fades from 0.4, not from 1.
        m_fade->setStartValue(m_opacity);
        m_fade->start();
    }
}

void PostSuccessToast::finishAnimations() {
    if (m_shown) {
        m_appear->stop();
        m_opacity = 1;
        m_scale = 1;
        update();
    } else {
        // Stopping an animation before its end doesn't emit finished, so the widget is hidden here
        // directly.
        m_fade->stop();
        m_opacity = 0;
        hide();
    }
}

void PostSuccessToast::paintEvent(QPaintEvent*) {
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF capsule =
        QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    // Moving the origin to the centre and back makes the capsule grow from its middle instead of
    // its top left corner.
    painter.translate(capsule.center());
    painter.scale(m_scale, m_scale);
    painter.translate(-capsule.center());

    QPainterPath shape;
    const double radius = capsule.height() / 2;
    shape.addRoundedRect(capsule, radius, radius);
    Painting::drawShadow(painter, shape, Painting::withOpacity(m_theme.accent(), 0.3),
                         kShadowRadius, QPointF(0, 2));
    painter.fillPath(shape, Painting::withOpacity(m_theme.accent(), 0.9));

    const QFontMetrics metrics(textFont());
    const int symbol = SystemSymbols::pixelSizeForFont(kSymbolPointSize);
    double x = capsule.left() + kHorizontalPadding;
    painter.drawPixmap(QPointF(x, capsule.center().y() - symbol / 2.0),
                       SystemSymbols::pixmap(QStringLiteral("checkmark.circle.fill"), Qt::white,
                                             symbol, devicePixelRatioF()));
    x += symbol + kSpacing;
    painter.setPen(Qt::white);
    painter.setFont(textFont());
    painter.drawText(QRectF(x, capsule.top(), capsule.right() - x, capsule.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, kText);
}
