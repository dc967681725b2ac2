#include "chat/ui/ChatMessageRow.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "chat/AIChatPalette.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Painting.h"
#include "platform/ui/SystemSymbols.h"

namespace {

constexpr int kAvatarSide = 24;
constexpr int kSpacing = 8;
constexpr int kMinimumFreeSpace = 40;
constexpr int kBubblePadding = 12;
constexpr double kBubbleRadius = 14;
constexpr int kNarrowestText = 16;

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
        m_plain = new QLabel(this);
        m_plain->setObjectName(QStringLiteral("userMessageText"));
        m_plain->setTextFormat(Qt::PlainText);
        m_plain->setWordWrap(true);
        m_plain->setFont(Fonts::font(TextStyle::body));
        m_plain->setText(content);
    }
    applyTheme();
}

void ChatMessageRow::setContent(const QString& content) {
    if (content == m_content)
        return;
    m_content = content;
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
    m_hugForMaximum = -1;
    applyTheme();
    update();
}

void ChatMessageRow::applyTheme() {
    if (m_markdown) {
        m_markdown->setForegroundColor(m_theme.primaryText());
        m_markdown->setAccentColor(m_theme.accent());
    } else {
        m_plain->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    }
}

int ChatMessageRow::textHeightFor(int textWidth) const {
    return m_markdown ? m_markdown->heightForWidth(textWidth) : m_plain->heightForWidth(textWidth);
}

// The narrowest width at which the text wraps into no more height than at
// the widest: the width the text itself needs.
int ChatMessageRow::huggingTextWidth(int maximumTextWidth) const {
    if (maximumTextWidth <= kNarrowestText)
        return maximumTextWidth;
    if (m_hugForMaximum == maximumTextWidth && m_hugForContent == m_content)
        return m_hugWidth;
    // A streaming reply only grows: once it filled the width, it keeps it.
    if (m_hugForMaximum == maximumTextWidth && m_hugWidth == maximumTextWidth &&
        m_content.startsWith(m_hugForContent)) {
        m_hugForContent = m_content;
        return m_hugWidth;
    }
    const int fullHeight = textHeightFor(maximumTextWidth);
    int narrow = kNarrowestText;
    int wide = maximumTextWidth;
    if (textHeightFor(narrow) <= fullHeight) {
        wide = narrow;
    } else {
        while (wide - narrow > 1) {
            const int middle = (narrow + wide) / 2;
            if (textHeightFor(middle) <= fullHeight)
                wide = middle;
            else
                narrow = middle;
        }
    }
    m_hugForMaximum = maximumTextWidth;
    m_hugForContent = m_content;
    m_hugWidth = wide;
    return wide;
}

ChatMessageRow::Layout ChatMessageRow::layoutFor(int width) const {
    Layout layout;
    const int leading = m_isAssistant ? kAvatarSide + kSpacing : 0;
    const int maximumBubble =
        std::max(2 * kBubblePadding + 1, width - leading - kSpacing - kMinimumFreeSpace);
    const int textWidth = huggingTextWidth(maximumBubble - 2 * kBubblePadding);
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

QSize ChatMessageRow::sizeHint() const {
    const int width = this->width() > 1 ? this->width() : 360;
    return QSize(width, heightForWidth(width));
}

QSize ChatMessageRow::minimumSizeHint() const {
    return QSize(2 * kBubblePadding + kMinimumFreeSpace + kAvatarSide, kAvatarSide);
}

void ChatMessageRow::resizeEvent(QResizeEvent*) {
    placeText();
}

void ChatMessageRow::placeText() {
    const Layout layout = layoutFor(width());
    QWidget* text = m_markdown ? static_cast<QWidget*>(m_markdown) : m_plain;
    text->setGeometry(layout.text);
}

void ChatMessageRow::paintEvent(QPaintEvent*) {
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
    Painting::drawShadow(painter, bubble, QColor(0, 0, 0, qRound(255 * 0.03)), 3, QPointF(0, 1));
    painter.fillPath(bubble, AIChatPalette::assistantBubble(m_theme));
}
