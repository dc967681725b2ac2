#pragma once

#include <memory>

#include <QLabel>
#include <QString>

class QTextLayout;

// A chat bubble's plain text: it wraps at word boundaries, and inside a word
// that is wider than the line (a long address or key), so no text is ever
// cut off. It reports the width its text needs, so a bubble around it can
// hug a short text and fill the width once the text wraps.
class BubbleTextLabel : public QLabel {
    Q_OBJECT
public:
    explicit BubbleTextLabel(QWidget* parent = nullptr);
    ~BubbleTextLabel() override;

    // The width the text takes when given `width`: narrower only when no
    // line has to wrap.
    int naturalWidth(int width) const;
    // The text laid out in lines of `width`, as it is drawn.
    const QTextLayout& textLayout(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text laid out at one width, kept until the text, width or font change.
    struct Lines {
        int width = -1;
        QString text;
        std::unique_ptr<QTextLayout> layout;
        int height = 0;
        int natural = 0;
    };
    const Lines& linesFor(int width) const;

    mutable Lines m_lines;
};
