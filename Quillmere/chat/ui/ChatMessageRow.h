#pragma once

#include <QString>
#include <QWidget>

#include "theme/AppTheme.h"

class MarkdownBlockText;
class QPainter;
class BubbleTextLabel;

// One message of the AI chat. An assistant message: the sparkles avatar,
// then a bubble with the Markdown-rendered text and a faint shadow, at least
// 40 points free on the right. A user message: plain text, white on the
// accent, pushed to the right with at least 40 points free on the left. A
// bubble hugs a text that fits on its lines and fills the width it is given
// once the text wraps (long words break too); while a reply streams in, its
// bubble never narrows.
class ChatMessageRow : public QWidget {
    Q_OBJECT
public:
    ChatMessageRow(const QString& role, const QString& content, AppTheme theme,
                   QWidget* parent = nullptr);

    QString role() const { return m_role; }
    QString content() const { return m_content; }
    bool isAssistant() const { return m_isAssistant; }
    void setContent(const QString& content);
    void setTheme(AppTheme theme);

    // Where the bubble is drawn (row coordinates).
    QRect bubbleRect() const { return layoutFor(width()).bubble; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Layout {
        QRect avatar;
        QRect bubble;
        QRect text;
        int height = 0;
    };

    bool isPlaced() const;
    Layout layoutFor(int width) const;
    Layout computeLayout(int width) const;
    int textHeightFor(int textWidth) const;
    int textWidthFor(int maximumTextWidth) const;
    void applyTheme();
    void placeText();
    static void drawBubbleShadow(QPainter& painter, const QRectF& bubble, const QRectF& exposed);

    QString m_role;
    QString m_content;
    bool m_isAssistant;
    AppTheme m_theme;
    MarkdownBlockText* m_markdown = nullptr;
    BubbleTextLabel* m_plain = nullptr;
    bool m_placed = false; // a resize has given the row its width

    // The layout at the last width asked for, until the content changes.
    mutable int m_layoutWidth = -1;
    mutable Layout m_layout;
    // The widest the text has been at a given maximum while the content only
    // grew: a streaming bubble keeps it, so its width never jumps back.
    mutable int m_grownForMaximum = -1;
    mutable int m_grownWidth = 0;
};
