#pragma once

#include <QColor>
#include <QFont>
#include <QUrl>
#include <QWidget>

#include "markdown/MarkdownLayoutEngine.h"

// Shows Markdown text in the journal's line-based dialect: one block per line
// (or per table, or per fenced block), stacked with 10 points between them.
// Every piece of text is drawn as plain text with its inline styles, never
// read as markup. The user can select across all blocks and copy; links open
// in the browser or mail program, and only http, https and mailto ever open.
class MarkdownBlockText : public QWidget {
    Q_OBJECT
public:
    MarkdownBlockText(const QString& text, const QColor& foregroundColor, const QColor& accentColor,
                      QWidget* parent = nullptr);
    ~MarkdownBlockText() override;

    QString text() const { return m_layout.text(); }
    void setText(const QString& text);
    QColor foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const QColor& color);
    QColor accentColor() const { return m_accentColor; }
    void setAccentColor(const QColor& color);
    // The font of paragraphs, list items and quotes (the text style the
    // caller sets); headings, code and tables have sizes of their own.
    QFont baseFont() const { return m_baseFont; }
    void setBaseFont(const QFont& font);

    const MarkdownDocument& document() const { return m_layout.document(); }
    // Where each block is drawn at the current width, in block order.
    QList<QRectF> blockRects() const;

    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_cursor; }
    void selectAll();
    void clearSelection();
    // The selectable text of all blocks, as copying everything gives it.
    QString plainText() const;
    // The link destination under a point, empty when there is none.
    QString linkAt(const QPointF& point) const;

    // The width the text takes when given `width`: narrower only when no
    // line has to wrap.
    int naturalWidth(int width) const;
    // Characters of blocks laid out since the view was made; a text that
    // grows by appending lays out only its last block again.
    qint64 laidOutCharacters() const { return m_layout.laidOutCharacters(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The height that shows the first `maxLines` lines whole, counted over
    // all blocks from the top; the whole height when there are no more.
    int heightOfLines(int width, int maxLines) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // An openable link was clicked; it is being opened.
    void linkActivated(const QUrl& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Hands the fonts and colours to the layout, which lays out again.
    void restyle();
    const MarkdownLayout& currentLayout() const;
    int positionAt(const QPointF& point) const;
    void copySelection() const;
    void activateLink(const QString& destination);

    QColor m_foregroundColor;
    QColor m_accentColor;
    QFont m_baseFont;
    MarkdownLayoutEngine m_layout;

    int m_anchor = 0;
    int m_cursor = 0;
    QPoint m_pressPosition;
    QString m_pressedLink;
    bool m_selecting = false;
};
