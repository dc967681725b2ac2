#pragma once

#include <QColor>
#include <QWidget>

#include "platform/PlainTextMirror.h"
#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"

class CapsuleButton;
class QPlainTextEdit;

// The inline comment input of an entry card: a field that grows from one to
// four lines ("写一条补记..."), Return submits (Shift+Return breaks the
// line), and a send button while there is something besides white space.
class EntryCardCommentInput : public QWidget {
    Q_OBJECT
public:
    explicit EntryCardCommentInput(QWidget* parent = nullptr);

    void applyStyle(AppTheme theme, FontSizeLevel fontSize, const QColor& accentColor);
    QString text() const;
    void setText(const QString& text);
    QPlainTextEdit* field() const { return m_field; }

signals:
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitField();
    void updateSendButton();

    AppTheme m_theme;
    QPlainTextEdit* m_field = nullptr;
    PlainTextMirror m_mirror;
    qsizetype m_editStart = -1; // first position edited since the mirror last caught up
    CapsuleButton* m_send = nullptr;
};
