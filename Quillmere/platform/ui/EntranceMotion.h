#pragma once

#include <QEasingCurve>
#include <QObject>

// A widget's first appearance: after a delay its progress runs from 0 to 1
// along `curve` over `durationMs`; the widget draws itself faded and lowered
// by what is left. Runs once.
class EntranceMotion : public QObject {
    Q_OBJECT
public:
    EntranceMotion(int durationMs, QEasingCurve curve, QObject* parent);

    // 0 before the entrance, 1 once it is over.
    double progress() const { return m_progress; }
    bool hasStarted() const { return m_started; }
    void start(int delayMs);

signals:
    void progressChanged(double progress);

private:
    void run();
    void setProgress(double progress);

    int m_durationMs;
    QEasingCurve m_curve;
    bool m_started = false;
    double m_progress = 0;
};
