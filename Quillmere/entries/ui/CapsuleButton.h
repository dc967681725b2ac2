#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>

// A small borderless button of symbols and words in a row, in one colour,
// optionally on a filled capsule (the pills of the entry card: the action
// bar, the reflection panel's 关闭 and 停止). text() holds its words, so a
// screen reader and the tests read what it says.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    // One piece of the label: a symbol set as if in a font of `symbolSize`,
    // or a text in `font`.
    struct Part {
        QString symbol;
        double symbolSize = 0;
        QString text;
        QFont font;
        double symbolWeight = 1.0;
    };

    explicit CapsuleButton(QWidget* parent = nullptr);

    void setParts(const QList<Part>& parts);
    QList<Part> parts() const { return m_parts; }
    void setSpacing(double spacing);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    // Transparent: no fill.
    void setFill(const QColor& fill);
    QColor fill() const { return m_fill; }
    void setPadding(int horizontal, int vertical);
    // The button answers a pointer across at least `size`; a smaller capsule
    // is drawn at its own size in the middle.
    void setMinimumHitSize(QSize size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF partSize(const Part& part) const;
    // The label and its padding: the capsule as drawn.
    QSize naturalSize() const;

    QList<Part> m_parts;
    double m_spacing = 4;
    QColor m_color = Qt::black;
    QColor m_fill = Qt::transparent;
    int m_paddingH = 0;
    int m_paddingV = 0;
    QSize m_minimumHitSize;
};
