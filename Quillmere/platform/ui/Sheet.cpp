#include "platform/ui/Sheet.h"

#include <algorithm>

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kPhoneWidth = 600; // narrower windows get the phone's sheets
constexpr int kSheetWidth = 540; // a sheet's size on a tablet-sized window
constexpr int kSheetHeight = 620;
constexpr int kPhoneTopInset = 10; // the dimmed presenter shows above a phone sheet
constexpr int kCornerRadius = 10;
constexpr int kMediumMinimumHeight = 420;
constexpr double kBackdropOpacity = 0.4;

QPainterPath panelPath(const QRectF& rect, bool roundBottom) {
    QPainterPath path;
    path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
    if (!roundBottom) {
        QPainterPath bottom;
        bottom.addRect(rect.adjusted(0, rect.height() / 2, 0, 0));
        path = path.united(bottom);
    }
    return path.simplified();
}

} // namespace

Sheet::Sheet(QWidget* window, QWidget* content, Style style)
    : WindowLayer(window), m_panel(new QWidget(this)), m_content(content), m_style(style) {
    setObjectName(style == Style::sheet ? QStringLiteral("sheet")
                                        : QStringLiteral("fullScreenCover"));
    if (!window)
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, false);
    m_panel->setObjectName(QStringLiteral("sheetPanel"));
    m_panel->setAttribute(Qt::WA_NoMousePropagation);
    // The system background behind content that draws none, as a window has.
    m_panel->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    fitToWindow();
}

Sheet* Sheet::present(QWidget* presenter, QWidget* content, Style style) {
    QWidget* window = presenter ? presenter->window() : nullptr;
    auto* sheet = new Sheet(window, content, style);
    sheet->open();
    sheet->raise();
    return sheet;
}

Sheet* Sheet::hosting(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<Sheet*>(w))
            return sheet;
    }
    return nullptr;
}

bool Sheet::dismiss(QWidget* widget) {
    Sheet* sheet = hosting(widget);
    if (!sheet)
        return false;
    sheet->accept();
    return true;
}

bool Sheet::holdsUnsavedChanges(QWidget* window) {
    if (!window)
        return false;
    const QList<Sheet*> sheets = window->findChildren<Sheet*>(Qt::FindDirectChildrenOnly);
    return std::any_of(sheets.cbegin(), sheets.cend(), [](const Sheet* sheet) {
        return !sheet->isHidden() && sheet->hasUnsavedChanges();
    });
}

void Sheet::setDetent(Detent detent) {
    m_detent = detent;
    fitToWindow();
}

bool Sheet::isPhoneSized() const {
    return width() < kPhoneWidth;
}

QRect Sheet::panelRect() const {
    const QRect area = rect();
    if (!layerWindow() || m_style == Style::fullScreenCover)
        return area;
    if (isPhoneSized()) {
        if (m_detent == Detent::medium) {
            const int height = std::min(area.height() - kPhoneTopInset,
                                        std::max(area.height() / 2, kMediumMinimumHeight));
            return QRect(0, area.height() - height, area.width(), height);
        }
        return area.adjusted(0, kPhoneTopInset, 0, 0);
    }
    const QSize size(std::min(area.width(), kSheetWidth),
                     std::min(area.height() - 40, kSheetHeight));
    return QRect(QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                 size);
}

QRect Sheet::panelGeometry() const {
    return m_panel->geometry();
}

void Sheet::fitToWindow() {
    QWidget* window = layerWindow();
    if (window) {
        if (geometry() != window->rect())
            setGeometry(window->rect());
    } else if (size() != QSize(kSheetWidth, kSheetHeight)) {
        resize(kSheetWidth, kSheetHeight);
    }
    const QRect panel = panelRect();
    m_panel->setGeometry(panel);
    if (m_style == Style::sheet && window) {
        const bool roundBottom = !isPhoneSized();
        m_panel->setMask(QRegion(panelPath(QRectF(0, 0, panel.width(), panel.height()), roundBottom)
                                     .toFillPolygon()
                                     .toPolygon()));
    } else {
        m_panel->clearMask();
    }
    update();
}

// The keyboard goes to the content's first field, as a newly shown window
// gives it. When that is a button (取消 first in a bar) the content itself
// takes the keyboard instead (its shortcuts and Esc work at once): nothing
// was pressed to move the focus onto the button, and a window that has seen
// Tab would draw a frame around it. Content that names where typing goes
// (its focus proxy, the chat's message field) gives the keyboard there.
QWidget* Sheet::initialFocus() const {
    if (QWidget* proxy = m_content->focusProxy())
        return proxy;
    for (QWidget* w = m_content->nextInFocusChain(); w && w != m_content;
         w = w->nextInFocusChain()) {
        if (!m_content->isAncestorOf(w))
            break;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(m_content) && w->isEnabled())
            return qobject_cast<QAbstractButton*>(w) ? m_content : w;
    }
    return m_content;
}

bool Sheet::hasUnsavedChanges() const {
    return m_content && m_content->property("hasUnsavedChanges").toBool();
}

bool Sheet::allowsInteractiveDismiss() const {
    return m_style == Style::sheet && !hasUnsavedChanges();
}

// Esc keeps typed text as a click beside the sheet does; the content's own
// buttons (取消) still close it.
void Sheet::reject() {
    if (hasUnsavedChanges())
        return;
    WindowLayer::reject();
}

void Sheet::mousePressEvent(QMouseEvent* event) {
    m_pressedOnBackdrop = !m_panel->geometry().contains(event->position().toPoint());
    event->accept();
}

void Sheet::mouseReleaseEvent(QMouseEvent* event) {
    const bool onBackdrop = !m_panel->geometry().contains(event->position().toPoint());
    event->accept();
    if (m_pressedOnBackdrop && onBackdrop && allowsInteractiveDismiss())
        reject();
    m_pressedOnBackdrop = false;
}

void Sheet::paintEvent(QPaintEvent*) {
    if (!layerWindow() || m_style == Style::fullScreenCover)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * kBackdropOpacity)));
    const QRectF panel = m_panel->geometry();
    const bool roundBottom = !isPhoneSized();
    // A soft shadow, then a hairline edge that shows on light and dark sheets alike.
    painter.setPen(Qt::NoPen);
    for (int spread = 12; spread >= 1; spread -= 1) {
        painter.setBrush(QColor(0, 0, 0, 6));
        painter.drawPath(
            panelPath(panel.adjusted(-spread, -spread + 3, spread, spread + 3), roundBottom));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(150, 150, 150, 140), 1.0));
    painter.drawPath(panelPath(panel.adjusted(-0.5, -0.5, 0.5, 0.5), roundBottom));
}
