#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

class QWidget;

// A value that follows "selected" from 0 to 1 over a short ease-in-out, and
// repaints its widget as it goes: the fade of a choice in a list.
class SelectionFade : public QObject {
    Q_OBJECT
public:
    SelectionFade(int durationMs, bool selected, QObject* parent);

    void setTarget(QWidget* target) { m_target = target; }
    double value() const { return m_value; }
    void setSelected(bool selected);

private:
    QPointer<QWidget> m_target;
    QVariantAnimation m_animation;
    bool m_selected;
    double m_value;
};
