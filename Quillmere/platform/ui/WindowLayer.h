#pragma once

#include <QDialog>
#include <QPointer>

// A modal layer inside a window (a sheet, an alert): it covers the whole
// window it is presented on, never being a window of its own, follows the
// window's resizes and keeps the keyboard inside itself while it is the top
// layer there; when it closes the keyboard goes back where it was. Presenting
// never blocks. Without a window it is a small window
// of its own, modal for the whole app (before the main window exists).
class WindowLayer : public QDialog {
    Q_OBJECT
public:
    ~WindowLayer() override;

    // The layer on top of `window`, none when nothing is presented there.
    static WindowLayer* topmost(QWidget* window) { return topmostOf<WindowLayer>(window); }
    // The top one of the layers of kind T over `window`.
    template <class T> static T* topmostOf(QWidget* window) {
        if (!window)
            return nullptr;
        const QObjectList& children = window->children(); // the last is drawn on top
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            auto* layer = qobject_cast<T*>(*it);
            if (layer && !layer->isHidden())
                return layer;
        }
        return nullptr;
    }

signals:
    void dismissed();

protected:
    explicit WindowLayer(QWidget* window);

    QWidget* layerWindow() const { return m_window; }
    // Places the layer's parts for its current size.
    virtual void fitToWindow() = 0;
    // The keyboard goes to the layer when it is shown: to the widget this gives
    // (none: to the layer itself).
    virtual QWidget* initialFocus() const = 0;

    void done(int result) override;
    // Tab and Shift+Tab go round the layer's own widgets.
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Clicks on the layer go no further: the window beneath is covered.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void keepFocusInside(QWidget* now);

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_returnFocus; // had the keyboard before the layer came
    QMetaObject::Connection m_focusWatch;
};
