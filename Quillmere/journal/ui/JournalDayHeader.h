#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// The title row of one day in the timeline: the day's label followed by a
// hairline to the right edge.
class JournalDayHeader : public QWidget {
    Q_OBJECT
public:
    explicit JournalDayHeader(const QString& dayKey, QWidget* parent = nullptr);

    QString dayKey() const { return m_dayKey; }
    QString text() const;
    void setText(const QString& text);
    void setColor(const QColor& color);

    // The row's height, the same for every day.
    static int rowHeight();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_dayKey;
    QLabel* m_label;
    QColor m_color;
};
