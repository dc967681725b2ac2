#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

class QScrollArea;

// Makes a strip that scrolls sideways (chips, photo rows) reachable with a
// mouse: a vertical wheel scrolls it sideways, and a drag anywhere on it,
// also one that starts on a chip or a button, moves it. A press that does
// not move still clicks what it pressed. Owned by the strip.
class StripScroller : public QObject {
    Q_OBJECT
public:
    // A strip inside a list that scrolls by the wheel (a card's photos)
    // leaves the wheel to the list: `verticalWheel` false, only drags.
    static StripScroller* install(QScrollArea* strip, bool verticalWheel = true);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StripScroller(QScrollArea* strip, bool verticalWheel);
    bool scrollBy(int pixels);

    QScrollArea* m_strip;
    bool m_verticalWheel;
    QPointer<QObject> m_pressed;
    QPoint m_pressPosition;
    int m_pressValue = 0;
    bool m_dragging = false;
};
