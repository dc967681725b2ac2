/*
 * Shows a stored reflection in a tinted, outlined block and swaps the text for an editor in the
 * same place. Text comes in by two ways: setReflection gives the display a shortened copy, and
 * beginEditing gives the editor the text to change. The block stores nothing itself. Its buttons
 * emit signals, and the owner reads editText, saves, and calls endEditing when the editor should
 * close.
 */
#include "entries/ui/EntryCardSavedReflect.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "entries/EntryCardContent.h"
#include "entries/EntryCardStyle.h"
#include "entries/ui/CapsuleButton.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/SubmitShortcut.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

constexpr int kSavedPadding = 10;
constexpr int kSavedMaxLines = 6;

// The button shows a symbol without words, so the help text also serves as its name for screen
// readers.
CapsuleButton* iconButton(const QString& name, const QString& help, QWidget* parent) {
    auto* button = new CapsuleButton(parent);
    button->setObjectName(name);
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setPadding(3, 3);
    return button;
}

} // namespace

EntryCardSavedReflect::EntryCardSavedReflect(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("savedReflectBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSavedPadding, kSavedPadding, kSavedPadding, kSavedPadding);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    m_titleSymbol = new QLabel(this);
    m_title = new QLabel(QStringLiteral("AI Reflect"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_edit =
        iconButton(QStringLiteral("editReflectButton"), QStringLiteral("编辑 AI Reflect"), this);
    m_delete =
        iconButton(QStringLiteral("deleteReflectButton"), QStringLiteral("删除 AI Reflect"), this);
    header->addWidget(m_titleSymbol);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_edit);
    header->addWidget(m_delete);
    column->addLayout(header);

    m_text = new MarkdownBlockText(QString(), QColor(), QColor(), this);
    m_text->setObjectName(QStringLiteral("savedReflectText"));
    column->addWidget(m_text);

    m_editor = new QWidget(this);
    m_editor->setObjectName(QStringLiteral("reflectEditorArea"));
    auto* editorColumn = new QVBoxLayout(m_editor);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(4);
    m_field = new QPlainTextEdit(m_editor);
    m_field->setObjectName(QStringLiteral("reflectEditor"));
    m_field->setFrameShape(QFrame::NoFrame);
    // Starting height: the handler below runs only when the document's size changes.
    m_field->setFixedHeight(60);
    // Grows with its text between 60 and 200.
    connect(m_field->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, this, [this](const QSizeF& size) {
                const double lines = size.height(); // the plain layout counts lines
                // With a line spacing of 16 and a margin of 4, five lines give 80 + 8 + 4 = 92.
                // One line gives 28 and is raised to 60; twelve give 204 and are held at 200,
                // after which the field scrolls.
                const int height = int(lines * m_field->fontMetrics().lineSpacing() +
                                       2 * m_field->document()->documentMargin()) +
                                   4;
                m_field->setFixedHeight(std::clamp(height, 60, 200));
            });
    editorColumn->addWidget(m_field);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_cancel = new CapsuleButton(m_editor);
    m_cancel->setObjectName(QStringLiteral("cancelReflectEditButton"));
    m_cancel->setPadding(10, 4);
    m_save = new CapsuleButton(m_editor);
    m_save->setObjectName(QStringLiteral("saveReflectEditButton"));
    m_save->setPadding(10, 4);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    editorColumn->addLayout(buttons);
    column->addWidget(m_editor);
    // An explicit hide, so the editor does not appear along with the block when that is shown.
    m_editor->hide();

    connect(m_edit, &QAbstractButton::clicked, this, &EntryCardSavedReflect::editClicked);
    connect(m_delete, &QAbstractButton::clicked, this, &EntryCardSavedReflect::deleteClicked);
    connect(m_cancel, &QAbstractButton::clicked, this, &EntryCardSavedReflect::cancelClicked);
    connect(m_save, &QAbstractButton::clicked, this, &EntryCardSavedReflect::saveClicked);
    // The shortcut emits the same signal as the 保存 button, so the owner handles both in one way.
    SubmitShortcut::install(m_editor, [this] { emit saveClicked(); });
}

// Sets the look and also the labels and symbols of the buttons, which are blank before the first
// call. The title and the buttons keep fixed sizes; the reflection's text follows the chosen size.
void EntryCardSavedReflect::applyStyle(AppTheme theme, FontSizeLevel fontSize,
                                       const QColor& accentColor) {
    m_theme = theme;
    m_accentColor = accentColor;
    m_titleSymbol->setPixmap(
        SystemSymbols::pixmapForFont(QStringLiteral("sparkles"), accentColor, 9, 1.3));
    m_title->setFont(Fonts::system(10, QFont::DemiBold));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(styleSheetColor(accentColor)));
    const QColor quiet = withOpacity(theme.secondaryText(), 0.5);
    m_edit->setParts({{QStringLiteral("pencil"), 9, {}, {}}});
    m_edit->setColor(quiet);
    m_delete->setParts({{QStringLiteral("trash"), 9, {}, {}}});
    m_delete->setColor(quiet);

    const QFont textFont = Fonts::system(fontSize.scaled(13));
    const QColor textColor = withOpacity(theme.primaryText(), 0.8);
    m_text->setBaseFont(textFont);
    m_text->setForegroundColor(textColor);
    m_text->setAccentColor(SystemColors::orange(theme.isDark()));

    // The editor has the same font and colour as the displayed text, so the words look alike when
    // editing begins.
    m_field->setFont(textFont);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                               .arg(styleSheetColor(textColor)));
    m_cancel->setParts({{{}, 0, QStringLiteral("取消"), Fonts::system(10)}});
    m_cancel->setColor(theme.secondaryText());
    m_cancel->setFill(EntryCardStyle::quietButtonFill(theme));
    m_save->setParts({{{}, 0, QStringLiteral("保存"), Fonts::system(10, QFont::Medium)}});
    m_save->setColor(Qt::white);
    m_save->setFill(accentColor);
    // The height of six lines depends on the font set above, so the limit is worked out again.
    fitText();
    update();
}

// Changes the display alone. An edit in progress keeps what was typed, even if the stored
// reflection changes meanwhile. The text given here may be cut, so it must not be used as the
// source of an edit.
void EntryCardSavedReflect::setReflection(const QString& text) {
    m_text->setText(EntryCardContent::firstCharacters(text, EntryCardContent::kSavedReflectLength));
    fitText();
}

// Expects the full reflection. Setting it replaces whatever an earlier, cancelled edit left in the
// field, and the change of size adjusts the field's height.
void EntryCardSavedReflect::beginEditing(const QString& text) {
    m_editing = true;
    m_field->setPlainText(text);
    m_text->hide();
    m_editor->show();
    m_field->setFocus();
}

// Serves both saving and cancelling and discards nothing: the display shows what setReflection
// last gave it. Calling it when no edit is open does no harm, which matters because a deletion and
// a save can both end the same edit.
void EntryCardSavedReflect::endEditing() {
    m_editing = false;
    m_editor->hide();
    m_text->show();
}

// Exactly as typed, including spaces and line breaks at the ends; trimming is left to the caller.
QString EntryCardSavedReflect::editText() const {
    return m_field->toPlainText();
}

void EntryCardSavedReflect::fitText() {
    // At most six lines; the cut falls below a whole line, never through one.
    const int width = std::max(1, this->width() - 2 * kSavedPadding);
    // A maximum, not a fixed height, so a shorter text takes less room. A block 320 wide measures
    // the lines at 300; the bound of 1 above covers a block that has no width yet.
    m_text->setMaximumHeight(m_text->heightOfLines(width, kSavedMaxLines));
}

// Another width can change where the lines break, so the limit is measured afresh.
void EntryCardSavedReflect::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitText();
}

void EntryCardSavedReflect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The outline is 1 wide and centred on the path. Moved in by half, in a block 200 wide it runs
    // from 0.5 to 199.5 and its stroke covers 0 to 200; without that, its outer half would be cut
    // off at the edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, withOpacity(m_theme.accentLight(), 0.3));
    painter.setPen(QPen(withOpacity(m_accentColor, 0.15), 1));
    painter.drawPath(shape);
}
