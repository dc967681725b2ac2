#pragma once

#include <QWidget>

class QLabel;

// A list row of one line: a label, and at its trailing edge a value in the
// secondary colour.
class ValueRow : public QWidget {
    Q_OBJECT
public:
    ValueRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    QLabel* valueLabel() const { return m_value; }

private:
    QLabel* m_value = nullptr;
};
