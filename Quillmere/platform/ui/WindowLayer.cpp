#include "platform/ui/WindowLayer.h"

#include <QApplication>
#include <QMouseEvent>

WindowLayer::WindowLayer(QWidget* window) : QDialog(window), m_window(window) {
    setAttribute(Qt::WA_DeleteOnClose);
    if (window) {
        // A layer inside the window, not a window of its own.
        setWindowFlags(Qt::Widget);
        window->installEventFilter(this);
    } else {
        setWindowModality(Qt::ApplicationModal);
    }
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this,
                           [this](QWidget*, QWidget* now) { keepFocusInside(now); });
}

// The base destructor deletes the content, which moves the focus: by then
// this is no layer any more, so it must not hear of it.
WindowLayer::~WindowLayer() {
    disconnect(m_focusWatch);
}

void WindowLayer::done(int result) {
    if (m_window)
        m_window->removeEventFilter(this);
    QDialog::done(result);
    // Back to where the user was typing, unless another layer has come over it.
    WindowLayer* top = topmost(m_window);
    if (m_returnFocus && m_returnFocus->isVisible() && (!top || top->isAncestorOf(m_returnFocus)))
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    emit dismissed();
}

bool WindowLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize)
        fitToWindow();
    return QDialog::eventFilter(watched, event);
}

void WindowLayer::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void WindowLayer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void WindowLayer::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    fitToWindow();
}

void WindowLayer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitToWindow();
    raise();
    // Keyboard input goes to the layer, not to the screen under it. It comes
    // as it does to a newly shown window, not as a Tab press would: a Tab
    // makes the window draw focus frames from then on. The window's own focus
    // is asked, not the application's: a window that is not active yet (with
    // no window manager, until the click that opened the layer is over) has
    // no application focus, yet keeps the widget that gets the keys once it is.
    if (!isAncestorOf(window()->focusWidget())) {
        m_returnFocus = window()->focusWidget();
        if (QWidget* first = initialFocus())
            first->setFocus(Qt::ActiveWindowFocusReason);
    }
    if (!isAncestorOf(window()->focusWidget()))
        setFocus(Qt::ActiveWindowFocusReason);
}

bool WindowLayer::focusNextPrevChild(bool next) {
    if (!m_window)
        return QDialog::focusNextPrevChild(next);
    QWidget* start = window()->focusWidget();
    if (!start || !isAncestorOf(start))
        start = this;
    QWidget* candidate = start;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != this && isAncestorOf(candidate) &&
            (candidate->focusPolicy() & Qt::TabFocus) && candidate->isVisible() &&
            candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    return false;
}

void WindowLayer::keepFocusInside(QWidget* now) {
    if (!now || !m_window || isHidden() || topmost(m_window) != this)
        return;
    if (now == this || isAncestorOf(now) || now->window() != m_window)
        return;
    // Tab or a click cannot reach the screen under a presented layer.
    setFocus(Qt::OtherFocusReason);
}
