#pragma once

#include <QLabel>

// A plain-text label that wraps to its width, breaking inside a word that is
// wider than a line (a long name, URL or key), and is as tall as its lines.
// It never asks for more width than it is given, so a long text cannot push
// its screen wider than the window. `maxLines` cuts to whole lines, the last
// one ending in an ellipsis (0 = no limit).
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    void setMaxLines(int maxLines);
    int maxLines() const { return m_maxLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int m_maxLines = 0;
};
