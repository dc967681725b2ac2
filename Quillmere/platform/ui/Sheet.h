#pragma once

#include <QDialog>
#include <QPointer>

// A modal presentation over the main window: a sheet, or a cover that fills
// the window. It lives inside the window it is presented on (never a window
// of its own), so it always covers exactly that window and follows its
// resizes. A sheet sits on a dimmed backdrop with a shadow and an edge; a
// click on the backdrop dismisses it, as a swipe would on the phone, unless
// its content reports unsaved changes through a `hasUnsavedChanges` property.
// The sheet owns its content and deletes itself when dismissed. Presenting
// never blocks, so tests drive sheets like any other widget.
class Sheet : public QDialog {
    Q_OBJECT
public:
    enum class Style { sheet, fullScreenCover };
    // The sheet's height on a phone-sized window: the whole height, or half
    // of it at the foot of the window.
    enum class Detent { large, medium };

    ~Sheet() override;

    static Sheet* present(QWidget* presenter, QWidget* content, Style style = Style::sheet);
    // Closes the sheet that hosts `widget` (the content or anything inside
    // it); false when it is not inside a sheet.
    static bool dismiss(QWidget* widget);
    static Sheet* hosting(QWidget* widget);
    // The sheet on top of `window`, none when nothing is presented there.
    static Sheet* topmost(QWidget* window);

    QWidget* content() const { return m_content; }
    Style style() const { return m_style; }
    void setDetent(Detent detent);
    // Where the sheet itself (not its backdrop) sits, in the sheet's coordinates.
    QRect panelGeometry() const;
    // Whether a click on the backdrop would close it now.
    bool allowsInteractiveDismiss() const;

signals:
    void dismissed();

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Sheet(QWidget* window, QWidget* content, Style style);
    void fitToWindow();
    QRect panelRect() const;
    bool isPhoneSized() const;
    void keepFocusInside(QWidget* now);

    QWidget* m_panel;
    QWidget* m_content;
    Style m_style;
    Detent m_detent = Detent::large;
    QPointer<QWidget> m_window;
    bool m_pressedOnBackdrop = false;
    QMetaObject::Connection m_focusWatch;
};
