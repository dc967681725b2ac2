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
    static StripScroller* install(QScrollArea* strip);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit StripScroller(QScrollArea* strip);
    void watch(QObject* object);
    bool scrollBy(int pixels);

    QScrollArea* m_strip;
    QPointer<QObject> m_pressed;
    QPoint m_pressPosition;
    int m_pressValue = 0;
    bool m_dragging = false;
};
