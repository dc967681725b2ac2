#pragma once

#include "platform/ui/WindowLayer.h"

// A modal presentation over the main window: a sheet, or a cover that fills
// the window, as a layer inside that window. A sheet sits on a dimmed
// backdrop with a shadow and an edge; a click on the backdrop or Esc
// dismisses it, as a swipe would on the phone, unless its content reports
// unsaved changes through a `hasUnsavedChanges` property (a cover is left by
// its own button or Esc). The sheet owns its content and deletes itself when
// dismissed. Presenting never blocks, so tests drive sheets like any other
// widget.
class Sheet : public WindowLayer {
    Q_OBJECT
public:
    enum class Style { sheet, fullScreenCover };
    // The sheet's height on a phone-sized window: the whole height, or half
    // of it at the foot of the window.
    enum class Detent { large, medium };

    static Sheet* present(QWidget* presenter, QWidget* content, Style style = Style::sheet);
    // Closes the sheet that hosts `widget` (the content or anything inside
    // it); false when it is not inside a sheet.
    static bool dismiss(QWidget* widget);
    static Sheet* hosting(QWidget* widget);
    // The sheet on top of `window`, none when nothing is presented there.
    static Sheet* topmost(QWidget* window) { return topmostOf<Sheet>(window); }
    // Whether a sheet over `window` holds changes its content has not saved.
    static bool holdsUnsavedChanges(QWidget* window);

    QWidget* content() const { return m_content; }
    Style style() const { return m_style; }
    void setDetent(Detent detent);
    // Where the sheet itself (not its backdrop) sits, in the sheet's coordinates.
    QRect panelGeometry() const;
    bool hasUnsavedChanges() const;
    // Whether a click on the backdrop would close it now.
    bool allowsInteractiveDismiss() const;

public slots:
    // Esc: closes the sheet unless its content holds unsaved changes.
    void reject() override;

protected:
    void fitToWindow() override;
    QWidget* initialFocus() const override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Sheet(QWidget* window, QWidget* content, Style style);
    QRect panelRect() const;
    bool isPhoneSized() const;

    QWidget* m_panel;
    QWidget* m_content;
    Style m_style;
    Detent m_detent = Detent::large;
    bool m_pressedOnBackdrop = false;
};
