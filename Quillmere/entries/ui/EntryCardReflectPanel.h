#pragma once

#include <QColor>
#include <QWidget>

#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"

class CapsuleButton;
class MarkdownBlockText;
class ProgressView;
class QLabel;
class QScrollArea;

// The reflection panel at the bottom of an entry card: a title, a progress
// row while waiting for the first piece, the answer (or a warning) as
// Markdown in a scroll area at most 300 high, and the 关闭, 停止 and copy
// buttons. It only shows what the card tells it.
//
// While an answer streams in, the area for it keeps its full height, so the
// buttons under it stay where they are and can be hit; the area shrinks to
// the answer once it is complete. The buttons answer a pointer across at
// least 24 points, whatever the size of their capsules.
class EntryCardReflectPanel : public QWidget {
    Q_OBJECT
public:
    explicit EntryCardReflectPanel(QWidget* parent = nullptr);

    void applyStyle(AppTheme theme, FontSizeLevel fontSize, const QColor& accentColor);
    void setState(const QString& content, bool loading);
    QString content() const { return m_content; }
    // The row of 关闭, 停止 and the copy button.
    QWidget* buttonRow() const { return m_buttonRow; }

signals:
    void closeClicked();
    void stopClicked();
    void copyClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitText();
    void followEnd();

    AppTheme m_theme;
    QColor m_accentColor;
    QString m_content;
    bool m_loading = false;

    QLabel* m_titleSymbol = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_progressRow = nullptr;
    ProgressView* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QScrollArea* m_scroll = nullptr;
    MarkdownBlockText* m_text = nullptr;
    QWidget* m_buttonRow = nullptr;
    CapsuleButton* m_close = nullptr;
    CapsuleButton* m_stop = nullptr;
    QWidget* m_copySpacer = nullptr;
    CapsuleButton* m_copy = nullptr;
    bool m_followsEnd = false;
};
