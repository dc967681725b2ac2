#pragma once

#include <QString>
#include <QWidget>

#include "theme/AppTheme.h"

class MarkdownBlockText;
class QLabel;

// One message of the AI chat. An assistant message: the sparkles avatar,
// then a bubble with the Markdown-rendered text and a faint shadow, at least
// 40 points free on the right. A user message: plain text, white on the
// accent, pushed to the right with at least 40 points free on the left. A
// bubble hugs its text up to the width it is given.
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

    Layout layoutFor(int width) const;
    int textHeightFor(int textWidth) const;
    int huggingTextWidth(int maximumTextWidth) const;
    void applyTheme();
    void placeText();

    QString m_role;
    QString m_content;
    bool m_isAssistant;
    AppTheme m_theme;
    MarkdownBlockText* m_markdown = nullptr;
    QLabel* m_plain = nullptr;

    // The last hugging width found, and what it was found for.
    mutable int m_hugForMaximum = -1;
    mutable int m_hugWidth = 0;
    mutable QString m_hugForContent;
};
