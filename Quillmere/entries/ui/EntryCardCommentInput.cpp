/*
 * Wraps a plain text field and a send button, and announces a submit without carrying the text.
 * Each edit first notes where it began, then brings m_mirror up to date from the document; text()
 * and the send button's visibility are read from that mirror. The field's height is refitted after
 * edits, re-wrapping and style changes. Emptying the field after a submit is left to the owner,
 * through setText.
 */
#include "entries/ui/EntryCardCommentInput.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "entries/EntryCardContent.h"
#include "entries/EntryCardStyle.h"
#include "entries/ui/CapsuleButton.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/TextStyle.h"

namespace {
constexpr int kMaxLines = 4;
}

EntryCardCommentInput::EntryCardCommentInput(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("commentInput"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(6);
    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("commentField"));
    m_field->setPlaceholderText(QStringLiteral("写一条补记..."));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setTabChangesFocus(true);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a margin, the height worked out in fitField is made of lines and a small fixed
    // allowance.
    m_field->document()->setDocumentMargin(0);
    // The filter sees Return before the field can turn it into a line break.
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1, Qt::AlignVCenter);
    m_send = new CapsuleButton(this);
    m_send->setObjectName(QStringLiteral("sendCommentButton"));
    m_send->setToolTip(QStringLiteral("发送"));
    row->addWidget(m_send, 0, Qt::AlignVCenter);

    // The document reports the position before the field emits textChanged, so the handler below
    // finds m_editStart already set.
    connect(m_field->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int) { PlainTextMirror::noteEdit(m_editStart, position); });
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        m_mirror.documentChanged(m_field->document()->toRawText(), m_editStart);
        // Back to "no edit noted", so the next edit starts afresh.
        m_editStart = -1;
        updateSendButton();
        fitField();
    });
    // A new width can re-wrap the lines without any edit, so textChanged alone would leave the
    // height out of date.
    connect(m_field->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { fitField(); });
    connect(m_send, &QAbstractButton::clicked, this, &EntryCardCommentInput::submitted);
    updateSendButton();
}

void EntryCardCommentInput::applyStyle(AppTheme theme, FontSizeLevel fontSize,
                                       const QColor& accentColor) {
    m_theme = theme;
    m_field->setFont(Fonts::system(fontSize.scaled(14)));
    QPalette palette = m_field->palette();
    // The placeholder's colour goes through the palette, while the style sheet below colours the
    // typed text.
    palette.setColor(QPalette::PlaceholderText, withOpacity(theme.secondaryText(), 0.7));
    m_field->setPalette(palette);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                               .arg(styleSheetColor(theme.primaryText())));
    m_send->setParts({{QStringLiteral("arrow.up.circle.fill"), 20, {}, {}}});
    m_send->setColor(accentColor);
    // The new font changes the line height and possibly the wrapping.
    fitField();
    update();
}

QString EntryCardCommentInput::text() const {
    // Not toPlainText(), which rewrites NBSP, U+2028 and every line break.
    return m_mirror.text();
}

void EntryCardCommentInput::setText(const QString& text) {
    // The mirror comes first: setPlainText sets off the textChanged handler, which works on the
    // mirror and decides from it whether the send button shows.
    m_mirror.reset(text);
    m_field->setPlainText(text);
}

void EntryCardCommentInput::updateSendButton() {
    m_send->setVisible(!EntryCardContent::trimmedComment(text()).isEmpty());
}

void EntryCardCommentInput::fitField() {
    // One line tall when empty, growing with wrapped lines up to four.
    const QFontMetrics metrics(m_field->font());
    int lines = 0;
    // Counts wrapped lines, not paragraphs. A block not laid out yet reports no lines and is taken
    // as one.
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, kMaxLines);
    // Three lines with a spacing of 20 and no frame give 60 + 4 = 64.
    const int height = lines * metrics.lineSpacing() + 2 * m_field->frameWidth() + 4;
    m_field->setFixedHeight(height);
    // Below the limit the field is as tall as its text and needs no scroll bar; from four lines
    // on, one appears when the text overflows.
    m_field->setVerticalScrollBarPolicy(lines == kMaxLines ? Qt::ScrollBarAsNeeded
                                                           : Qt::ScrollBarAlwaysOff);
}

bool EntryCardCommentInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Covers the keypad's Enter too, and modifiers other than Shift still submit. The signal
        // goes out even for blank text, when the send button is hidden, so a receiver has to check
        // what text() holds.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            emit submitted();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EntryCardCommentInput::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, EntryCardStyle::inputFill(m_theme));
}
