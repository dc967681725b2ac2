#pragma once

#include <optional>

#include <QColor>
#include <QPlainTextEdit>

#include "markdown/MarkdownEditAction.h"
#include "platform/PlainTextMirror.h"

// The multi-line Markdown input of the entry editor. A grey placeholder shows
// while the text is empty and the editor is not being edited; it is never
// part of the text. The host asks for one formatting command at a time with
// requestFormat(); it is applied on a later turn of the event loop, once.
class MarkdownTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    MarkdownTextEditor(const QString& text, const QString& placeholder, const QFont& font,
                       const QColor& textColor, QWidget* parent = nullptr);

    QString text() const;
    // The host's text. While the user edits it waits until editing ends.
    void setText(const QString& text);
    void setTextColor(const QColor& color);

    bool isEditing() const { return hasFocus(); }
    bool isPlaceholderShown() const;

    void requestFormat(const MarkdownEditAction& action);
    std::optional<MarkdownEditAction> pendingFormat() const { return m_pendingFormat; }
    void applyFormat(const MarkdownEditAction& action);

signals:
    // Every change of the text, typed or made by a command.
    void textEdited(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyTextColor();
    void applyPendingFormat();

    QString m_placeholder;
    QColor m_textColor;
    std::optional<QString> m_waitingText;
    std::optional<MarkdownEditAction> m_pendingFormat;
    PlainTextMirror m_mirror;
    qsizetype m_editStart = -1; // first position edited since the mirror last caught up
};
