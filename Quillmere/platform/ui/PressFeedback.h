#pragma once

#include <QObject>
#include <QPoint>

#include "platform/style/Spring.h"

class QTimer;
class QWidget;

// The feedback a touch screen gives while a widget is pressed: its scale
// springs to `pressedScale` from the touch-down until the press ends (the
// button is released, the pointer moves further than the slop, or it is held
// as long as a long press, which does nothing more). Presses that a control
// inside the widget handles itself (buttons, scroll bars, text editors,
// menus) do not press the widget. Owned by the widget; children added later
// are watched too.
class PressFeedback : public QObject {
    Q_OBJECT
public:
    struct Options {
        double pressedScale = 0.98;
        Spring spring{0.25, 0.7};
        int longPressMs = 500;
        int slop = 10; // how far the pointer may move, in points
    };

    PressFeedback(QWidget* widget, Options options);

    bool isPressed() const { return m_pressed; }
    // The scale to draw the widget at: 1 at rest.
    double scale() const { return m_scale; }

signals:
    void scaleChanged(double scale);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setPressed(bool pressed);

    Options m_options;
    bool m_pressed = false;
    double m_scale = 1;
    QPoint m_origin;
    QTimer* m_longPress = nullptr;
    SpringAnimation* m_animation = nullptr;
};
