#include "chat/ui/ChatMessageRow.h"

#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include "chat/AIChatPalette.h"
#include "chat/ui/BubbleTextLabel.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

constexpr int kAvatarSide = 24;
constexpr int kSpacing = 8;
constexpr int kMinimumFreeSpace = 40;
constexpr int kBubblePadding = 12;
constexpr double kBubbleRadius = 14;

} // namespace

ChatMessageRow::ChatMessageRow(const QString& role, const QString& content, AppTheme theme,
                               QWidget* parent)
    : QWidget(parent), m_role(role), m_content(content),
      m_isAssistant(role == QLatin1String("assistant")), m_theme(theme) {
    setObjectName(QStringLiteral("messageRow"));
    setProperty("role", role);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (m_isAssistant) {
        m_markdown = new MarkdownBlockText(content, theme.primaryText(), theme.accent(), this);
    } else {
        m_plain = new BubbleTextLabel(this);
        m_plain->setObjectName(QStringLiteral("userMessageText"));
        m_plain->setFont(Fonts::font(TextStyle::body));
        m_plain->setText(content);
    }
    // Placed by placeText() alone: shown unplaced, Qt would size it to its
    // hint at its default width.
    (m_markdown ? static_cast<QWidget*>(m_markdown) : m_plain)->setGeometry(QRect());
    applyTheme();
}

void ChatMessageRow::setContent(const QString& content) {
    if (content == m_content)
        return;
    // Only a reply that grows keeps its width; any other text starts afresh.
    if (!content.startsWith(m_content))
        m_grownForMaximum = -1;
    m_content = content;
    m_layoutWidth = -1;
    if (m_markdown)
        m_markdown->setText(content);
    else
        m_plain->setText(content);
    updateGeometry();
    placeText();
    update();
}

void ChatMessageRow::setTheme(AppTheme theme) {
    m_theme = theme;
    m_layoutWidth = -1;
    applyTheme();
    update();
}

void ChatMessageRow::applyTheme() {
    if (m_markdown) {
        m_markdown->setForegroundColor(m_theme.primaryText());
        m_markdown->setAccentColor(m_theme.accent());
    } else {
        QPalette palette = m_plain->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        m_plain->setPalette(palette);
    }
}

int ChatMessageRow::textHeightFor(int textWidth) const {
    return m_markdown ? m_markdown->heightForWidth(textWidth) : m_plain->heightForWidth(textWidth);
}

// The width the text takes: its own while it fits on its lines, all of
// `maximumTextWidth` once it wraps. No search: one layout at the widest.
int ChatMessageRow::textWidthFor(int maximumTextWidth) const {
    int width = m_markdown ? m_markdown->naturalWidth(maximumTextWidth)
                           : m_plain->naturalWidth(maximumTextWidth);
    if (m_grownForMaximum == maximumTextWidth)
        width = std::max(width, m_grownWidth);
    m_grownForMaximum = maximumTextWidth;
    m_grownWidth = width;
    return width;
}

ChatMessageRow::Layout ChatMessageRow::layoutFor(int width) const {
    if (width != m_layoutWidth) {
        m_layout = computeLayout(width);
        m_layoutWidth = width;
    }
    return m_layout;
}

ChatMessageRow::Layout ChatMessageRow::computeLayout(int width) const {
    Layout layout;
    const int leading = m_isAssistant ? kAvatarSide + kSpacing : 0;
    const int maximumBubble =
        std::max(2 * kBubblePadding + 1, width - leading - kSpacing - kMinimumFreeSpace);
    const int textWidth = textWidthFor(maximumBubble - 2 * kBubblePadding);
    const int textHeight = textHeightFor(textWidth);
    const QSize bubble(textWidth + 2 * kBubblePadding, textHeight + 2 * kBubblePadding);
    if (m_isAssistant) {
        layout.avatar = QRect(0, 0, kAvatarSide, kAvatarSide);
        layout.bubble = QRect(QPoint(leading, 0), bubble);
    } else {
        layout.bubble = QRect(QPoint(width - bubble.width(), 0), bubble);
    }
    layout.text =
        layout.bubble.adjusted(kBubblePadding, kBubblePadding, -kBubblePadding, -kBubblePadding);
    layout.height = std::max(bubble.height(), m_isAssistant ? kAvatarSide : 0);
    return layout;
}

int ChatMessageRow::heightForWidth(int width) const {
    return layoutFor(width).height;
}

// A row no layout has placed yet still has Qt's default size, which would
// leave its text a pixel wide (a line for every character): it is measured at
// the width of its column instead, and lays nothing out itself.
bool ChatMessageRow::isPlaced() const {
    return m_placed;
}

QSize ChatMessageRow::sizeHint() const {
    int width = 360;
    if (isPlaced()) {
        width = this->width();
    } else if (const QWidget* column = parentWidget()) {
        const QMargins margins =
            column->layout() ? column->layout()->contentsMargins() : QMargins();
        width = column->width() - margins.left() - margins.right();
    }
    return QSize(width, heightForWidth(width));
}

QSize ChatMessageRow::minimumSizeHint() const {
    return QSize(2 * kBubblePadding + kMinimumFreeSpace + kAvatarSide, kAvatarSide);
}

void ChatMessageRow::resizeEvent(QResizeEvent*) {
    m_placed = true;
    placeText();
}

void ChatMessageRow::placeText() {
    if (!isPlaced())
        return;
    const Layout layout = layoutFor(width());
    QWidget* text = m_markdown ? static_cast<QWidget*>(m_markdown) : m_plain;
    text->setGeometry(layout.text);
}

void ChatMessageRow::paintEvent(QPaintEvent* event) {
    const Layout layout = layoutFor(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(layout.bubble), kBubbleRadius, kBubbleRadius);
    if (!m_isAssistant) {
        painter.fillPath(bubble, m_theme.accent());
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_theme.accentLight());
    painter.drawEllipse(QRectF(layout.avatar));
    const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::caption));
    painter.drawPixmap(QRectF(layout.avatar).center() - QPointF(side / 2.0, side / 2.0),
                       SystemSymbols::pixmap(QStringLiteral("sparkles"), m_theme.accent(), side,
                                             devicePixelRatioF()));
    drawBubbleShadow(painter, QRectF(layout.bubble), QRectF(event->rect()));
    painter.fillPath(bubble, AIChatPalette::assistantBubble(m_theme));
}

// The shadow of a tall bubble is that of a short one with its straight
// middle repeated: its cost does not grow with the reply, parts outside the
// exposed area are not drawn, and the blurs are made once.
void ChatMessageRow::drawBubbleShadow(QPainter& painter, const QRectF& bubble,
                                      const QRectF& exposed) {
    const QColor color(0, 0, 0, qRound(255 * 0.03));
    constexpr double blur = 3;
    const QPointF offset(0, 1);
    // Taller than a corner and the blur together, so its middle rows are alike.
    constexpr double slice = 48;
    constexpr double margin = 16; // beyond the blur on every side
    const auto shadowOf = [&](QPainter& target, const QRectF& rect) {
        QPainterPath shape;
        shape.addRoundedRect(rect, kBubbleRadius, kBubbleRadius);
        Painting::drawShadow(target, shape, color, blur, offset);
    };
    if (bubble.height() <= 2 * slice) {
        shadowOf(painter, bubble);
        return;
    }
    const QRectF shortBubble(bubble.topLeft(), QSizeF(bubble.width(), 2 * slice));
    const double middleTop = bubble.top() + slice;
    const double middleBottom = bubble.bottom() - slice;
    const double left = bubble.left() - margin;
    const double width = bubble.width() + 2 * margin;
    const QRectF top(left, bubble.top() - margin, width, middleTop - bubble.top() + margin);
    const QRectF bottom(left, middleBottom, width, bubble.bottom() - middleBottom + margin);
    const QRectF middle(left, middleTop, width, middleBottom - middleTop);
    if (top.intersects(exposed)) {
        painter.save();
        painter.setClipRect(top, Qt::IntersectClip);
        shadowOf(painter, shortBubble);
        painter.restore();
    }
    if (bottom.intersects(exposed)) {
        painter.save();
        painter.setClipRect(bottom, Qt::IntersectClip);
        painter.translate(0, bubble.height() - shortBubble.height());
        shadowOf(painter, shortBubble);
        painter.restore();
    }
    if (!middle.intersects(exposed))
        return;
    // A few rows from the short shadow's middle, tiled down the middle.
    const qreal ratio = painter.device()->devicePixelRatioF();
    constexpr int rows = 4;
    const QString key = QStringLiteral("chatBubbleShadowRows:%1:%2").arg(width).arg(ratio);
    QPixmap strip;
    if (!QPixmapCache::find(key, &strip)) {
        QImage image((QSizeF(width, rows) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter rowsPainter(&image);
        rowsPainter.translate(margin, -slice);
        shadowOf(rowsPainter, QRectF(0, 0, bubble.width(), 2 * slice));
        rowsPainter.end();
        strip = QPixmap::fromImage(image);
        QPixmapCache::insert(key, strip);
    }
    painter.drawTiledPixmap(middle, strip);
}
