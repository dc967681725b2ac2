#pragma once

#include <QList>
#include <QWidget>

class QLabel;

// A row of round swatches from the leading edge, each with its name under
// it, 16 points apart; where the row is narrower (a phone) the gaps shrink
// so that all of them stay visible.
class SwatchRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 36;
    // Room around each circle for its shadow: a swatch's widget is
    // kDiameter + 2 * kShadowRoom square.
    static constexpr int kShadowRoom = 4;

    explicit SwatchRow(QWidget* parent = nullptr);

    void addSwatch(QWidget* circle, QLabel* name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Swatch {
        QWidget* circle;
        QLabel* name;
    };

    int widthFor(int gap) const;
    int nameHeight() const;
    int rowHeight() const;

    QList<Swatch> m_swatches;
};
