#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// Reports taps on a widget and on anything inside it that is not a control:
// a left press and its release a few points apart at most, where the press
// did not land on a button, a scroll bar, a text field or a menu (those
// take their own presses). Children added later are watched too. Owned by
// the widget.
class TapWatcher : public QObject {
    Q_OBJECT
public:
    explicit TapWatcher(QWidget* area, int slop = 8);

signals:
    // A press that may become a tap.
    void pressed();
    void tapped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool insideAControl(QObject* watched) const;

    QWidget* m_area;
    int m_slop;
    bool m_pressed = false; // a press is in progress (it may be a control's)
    bool m_candidate = false;
    QPoint m_origin;
};
