/*
 * Builds the journal's composer in a folded and an unfolded form and keeps its widgets in step
 * with JournalViewState. User input goes to the state's setters; the state's change signals then
 * run the sync methods, which read the state afresh and update the widgets. Sending and picking
 * photos leave the view as signals. Because the two directions form a loop, the sync methods
 * compare before they write, and the text field has a further guard, m_syncingText. Colours come
 * from m_theme through applyTheme(), apart from the tag chips, which take theirs when syncTags()
 * builds them.
 */
#include "journal/ui/JournalComposerView.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "journal/JournalViewState.h"
#include "photos/ui/PhotoThumbnail.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/StripScroller.h"
#include "platform/ui/SubmitShortcut.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/RemovePhotoButton.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

constexpr int kTextFontSize = 16;
// Past this many lines updateTextFieldHeight() stops growing the field and the text scrolls inside
// it.
constexpr int kMaxTextLines = 5;
constexpr int kThumbnailSide = 44;

// The folded composer: the whole bar takes the tap.
class CollapsedBar : public QWidget {
public:
    explicit CollapsedBar(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("collapsedComposer"));
        setCursor(Qt::IBeamCursor);
    }

protected:
    // Accepting the press makes this widget the one that receives the release. QWidget's default
    // ignores it, and the press would pass on to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the bar does not count as a tap, so a press can be taken back by
        // dragging away first.
        if (rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// Wraps `content` in a scroll area that shows no scroll bars. setWidget() takes ownership of the
// content, so callers create it without a parent, and they give it its layout before calling, as
// QScrollArea requires.
QScrollArea* sidewaysStrip(const QString& name, QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content fill the viewport when it is short, and scroll once its minimum width
    // exceeds the viewport's.
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    StripScroller::install(scroll);
    // Both sit on the composer's own fill (setWidget turns the content's on).
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

// Empties a row for rebuilding. takeAt() hands the layout item over, so it is deleted here. The
// widget must wait for deleteLater(): a click on a remove button changes the state, which can lead
// back here while that button is still emitting clicked. The trailing stretch has no widget and
// goes with its item.
void clearRow(QHBoxLayout* row) {
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

QColor fieldFill(const AppTheme& theme) {
    return theme.isDark() ? Painting::withOpacity(Qt::white, 0.06) : Painting::grey(0.95);
}

} // namespace

// Builds both forms once, connects them to the state and then runs the syncs by hand. `state` must
// not be null, is not owned, and has to outlive the view's use of it, since the handlers and syncs
// dereference it without a check.
JournalComposerView::JournalComposerView(JournalViewState* state, QWidget* parent)
    : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("composer"));

    // Folded form.
    m_collapsedBar = new CollapsedBar([this] { m_state->setInputExpanded(true); }, this);
    auto* collapsedRow = new QHBoxLayout(m_collapsedBar);
    collapsedRow->setContentsMargins(16, 12, 16, 12);
    collapsedRow->setSpacing(6);
    auto* pencil = new QLabel(m_collapsedBar);
    pencil->setObjectName(QStringLiteral("collapsedSymbol"));
    auto* invitation = new QLabel(QStringLiteral("写下此刻的想法..."), m_collapsedBar);
    // applyTheme() finds this label and the symbol beside it by object name, as no member points
    // to them; a renamed label would silently keep its default colour.
    invitation->setObjectName(QStringLiteral("collapsedText"));
    invitation->setFont(Fonts::system(kTextFontSize));
    collapsedRow->addWidget(pencil);
    collapsedRow->addWidget(invitation);
    collapsedRow->addStretch(1);

    // Unfolded form.
    m_expanded = new QWidget(this);
    m_expanded->setObjectName(QStringLiteral("expandedComposer"));
    auto* expandedColumn = new QVBoxLayout(m_expanded);
    expandedColumn->setContentsMargins(0, 0, 0, 0);
    expandedColumn->setSpacing(0);

    auto* photoStrip = new QWidget;
    m_photoRow = new QHBoxLayout(photoStrip);
    m_photoRow->setContentsMargins(14, 6, 14, 0);
    m_photoRow->setSpacing(4);
    m_photoScroll = sidewaysStrip(QStringLiteral("pendingPhotosRow"), photoStrip, m_expanded);
    m_photoScroll->setFixedHeight(6 + kThumbnailSide + 4);
    expandedColumn->addWidget(m_photoScroll);

    auto* tagStrip = new QWidget;
    m_tagRow = new QHBoxLayout(tagStrip);
    m_tagRow->setContentsMargins(14, 4, 14, 0);
    m_tagRow->setSpacing(3);
    m_tagScroll = sidewaysStrip(QStringLiteral("inputTagsRow"), tagStrip, m_expanded);
    // 4 is the row's top margin. A chip is the height of this same font plus 4, so 2 pixels remain
    // spare. Changing the chip font in syncTags() means changing it here too.
    m_tagScroll->setFixedHeight(4 + QFontMetrics(Fonts::system(12)).height() + 6);
    expandedColumn->addWidget(m_tagScroll);

    m_tagInputRow = new QWidget(m_expanded);
    m_tagInputRow->setObjectName(QStringLiteral("tagInputRow"));
    auto* tagInputLayout = new QHBoxLayout(m_tagInputRow);
    tagInputLayout->setContentsMargins(14, 4, 14, 0);
    tagInputLayout->setSpacing(6);
    m_tagField = new QLineEdit(m_tagInputRow);
    m_tagField->setObjectName(QStringLiteral("tagInputField"));
    m_tagField->setPlaceholderText(QStringLiteral("输入标签..."));
    m_tagField->setFont(Fonts::system(14));
    // textEdited reports the user's edits but not setText(), so syncTagInput() can write to the
    // field without the text coming back to the state.
    connect(m_tagField, &QLineEdit::textEdited, m_state, &JournalViewState::setTagInput);
    connect(m_tagField, &QLineEdit::returnPressed, m_state, &JournalViewState::addTag);
    m_addTagButton = new QPushButton(QStringLiteral("添加"), m_tagInputRow);
    m_addTagButton->setObjectName(QStringLiteral("addTagButton"));
    m_addTagButton->setFont(Fonts::system(13, QFont::Medium));
    m_addTagButton->setCursor(Qt::PointingHandCursor);
    // Clicking the button leaves the keyboard focus in the tag field, so another tag can be typed
    // straight away.
    m_addTagButton->setFocusPolicy(Qt::NoFocus);
    connect(m_addTagButton, &QPushButton::clicked, m_state, &JournalViewState::addTag);
    m_closeTagInputButton = new SymbolButton(QStringLiteral("xmark.circle.fill"), m_tagInputRow);
    m_closeTagInputButton->setObjectName(QStringLiteral("closeTagInputButton"));
    m_closeTagInputButton->setSymbolPointSize(16);
    m_closeTagInputButton->setContentPadding(0);
    connect(m_closeTagInputButton, &SymbolButton::clicked, this,
            [this] { m_state->setShowTagInput(false); });
    tagInputLayout->addWidget(m_tagField, 1);
    tagInputLayout->addWidget(m_addTagButton);
    tagInputLayout->addWidget(m_closeTagInputButton);
    expandedColumn->addWidget(m_tagInputRow);

    auto* inputBar = new QWidget(m_expanded);
    inputBar->setObjectName(QStringLiteral("inputBar"));
    auto* barLayout = new QHBoxLayout(inputBar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    barLayout->setSpacing(8);
    m_photoButton = new SymbolButton(QStringLiteral("photo.on.rectangle"), inputBar);
    m_photoButton->setObjectName(QStringLiteral("photoPickerButton"));
    m_photoButton->setSymbolPointSize(20);
    m_photoButton->setContentPadding(2);
    m_photoButton->setToolTip(QStringLiteral("相册"));
    connect(m_photoButton, &SymbolButton::clicked, this, &JournalComposerView::photoPickerClicked);
    m_cameraButton = new SymbolButton(QStringLiteral("camera"), inputBar);
    m_cameraButton->setObjectName(QStringLiteral("cameraButton"));
    m_cameraButton->setSymbolPointSize(19);
    m_cameraButton->setContentPadding(2);
    m_cameraButton->setToolTip(QStringLiteral("拍照"));
    // Off until the system has said whether there is a camera.
    m_cameraButton->setEnabled(false);
    connect(m_cameraButton, &SymbolButton::clicked, this, [this] { m_state->setShowCamera(true); });
    m_tagButton = new SymbolButton(QStringLiteral("tag"), inputBar);
    m_tagButton->setObjectName(QStringLiteral("tagButton"));
    m_tagButton->setSymbolPointSize(18);
    m_tagButton->setContentPadding(2);
    m_tagButton->setToolTip(QStringLiteral("标签"));
    connect(m_tagButton, &SymbolButton::clicked, this,
            [this] { m_state->setShowTagInput(!m_state->showTagInput()); });
    m_textField = new QTextEdit(inputBar);
    m_textField->setObjectName(QStringLiteral("composerTextField"));
    m_textField->setAcceptRichText(false);
    m_textField->setPlaceholderText(QStringLiteral("写下此刻的想法..."));
    m_textField->setFont(Fonts::system(kTextFontSize));
    m_textField->setFrameShape(QFrame::NoFrame);
    m_textField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textField->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves on to the next widget instead of putting a tab character into the entry.
    m_textField->setTabChangesFocus(true);
    // Without a margin the document's height is that of its lines alone, which
    // updateTextFieldHeight() relies on; the space around the text comes from the style sheet's
    // padding.
    m_textField->document()->setDocumentMargin(0);
    m_textField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The document's size also changes when a different width wraps the text anew, so the height
    // follows resizing as well as typing.
    connect(m_textField->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &JournalComposerView::updateTextFieldHeight);
    // The text as typed: not toPlainText(), which rewrites NBSP, U+2028 and
    // line breaks.
    connect(m_textField->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int) { PlainTextMirror::noteEdit(m_editStart, position); });
    // contentsChange arrives before textChanged, so m_editStart has been through noteEdit() by the
    // time the mirror takes the raw text. It goes back to -1 for the next round of edits. While
    // syncText() is filling the field the text came from the state, so it is not written back.
    connect(m_textField, &QTextEdit::textChanged, this, [this] {
        m_mirror.documentChanged(m_textField->document()->toRawText(), m_editStart);
        m_editStart = -1;
        if (!m_syncingText)
            m_state->setInputText(m_mirror.text());
    });
    m_sendButton = new SymbolButton(QStringLiteral("arrow.up.circle.fill"), inputBar);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setSymbolPointSize(28);
    m_sendButton->setContentPadding(0);
    m_sendButton->setToolTip(QStringLiteral("发送"));
    connect(m_sendButton, &SymbolButton::clicked, this, &JournalComposerView::sendClicked);
    // Ctrl+Enter sends, as the send button does while it is shown.
    SubmitShortcut::install(this, [this] {
        // The button is hidden when there is nothing to send, but the shortcut stays installed and
        // has to ask for itself.
        if (m_state->canSend())
            emit sendClicked();
    });
    m_progress = new ProgressView(inputBar);
    m_progress->setObjectName(QStringLiteral("photoProgress"));
    m_progress->setScale(0.6);
    // Bottom alignment keeps the buttons beside the last line of text while the field grows
    // upward. The field's stretch of 1 gives it the width the buttons leave over.
    barLayout->addWidget(m_photoButton, 0, Qt::AlignBottom);
    barLayout->addWidget(m_cameraButton, 0, Qt::AlignBottom);
    barLayout->addWidget(m_tagButton, 0, Qt::AlignBottom);
    barLayout->addWidget(m_textField, 1, Qt::AlignBottom);
    barLayout->addWidget(m_sendButton, 0, Qt::AlignBottom);
    barLayout->addWidget(m_progress, 0, Qt::AlignBottom);
    expandedColumn->addWidget(inputBar);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 0); // the divider line above
    column->setSpacing(0);
    // Both forms share the column. syncForm() hides one of them, and a hidden widget takes no room
    // in the layout.
    column->addWidget(m_collapsedBar);
    column->addWidget(m_expanded);

    connect(m_state, &JournalViewState::inputExpandedChanged, this, &JournalComposerView::syncForm);
    connect(m_state, &JournalViewState::inputTextChanged, this, &JournalComposerView::syncText);
    connect(m_state, &JournalViewState::pendingPhotosChanged, this,
            &JournalComposerView::syncPhotos);
    connect(m_state, &JournalViewState::inputTagsChanged, this, &JournalComposerView::syncTags);
    // The tag text and the row's visibility share one handler, which sets the field, the add
    // button, the row and the tag button's colour together.
    connect(m_state, &JournalViewState::tagInputChanged, this, &JournalComposerView::syncTagInput);
    connect(m_state, &JournalViewState::showTagInputChanged, this,
            &JournalComposerView::syncTagInput);
    connect(m_state, &JournalViewState::canSendChanged, this, &JournalComposerView::syncSendButton);
    connect(m_state, &JournalViewState::loadingPhotosChanged, this,
            [this] { m_progress->setVisible(m_state->isLoadingPhotos()); });

    // The signals report later changes alone, so this pass brings the new widgets to what the
    // state already holds. It comes after the building, since the syncs use the widgets without
    // null checks.
    m_progress->setVisible(m_state->isLoadingPhotos());
    syncText();
    syncPhotos();
    syncTags();
    syncTagInput();
    syncSendButton();
    applyTheme();
    syncForm();
}

// Enables or disables the camera button and lets its tooltip say why. The constructor leaves the
// button disabled until this is called with true.
void JournalComposerView::setCameraAvailable(bool available) {
    m_cameraButton->setEnabled(available);
    m_cameraButton->setToolTip(available ? QStringLiteral("拍照")
                                         : QStringLiteral("没有可用的相机"));
}

void JournalComposerView::syncForm() {
    const bool expanded = m_state->inputExpanded();
    m_collapsedBar->setVisible(!expanded);
    m_expanded->setVisible(expanded);
    // The focus moves to the text when the user unfolds a visible composer. During construction
    // the view is not yet visible, so a state that starts out expanded does not take the focus.
    if (expanded && isVisible())
        m_textField->setFocus(Qt::OtherFocusReason);
}

// Brings the field to the state's text when something other than typing changed it, such as the
// composer being emptied. After a keystroke the mirror already equals the state and the method
// returns early. Without that check setPlainText() would run on each keystroke, sending the cursor
// to the start and clearing the undo history.
void JournalComposerView::syncText() {
    if (m_mirror.text() == m_state->inputText())
        return;
    m_syncingText = true;
    // The mirror is reset first because setPlainText() emits textChanged before it returns, and
    // that handler already works on the mirror.
    m_mirror.reset(m_state->inputText());
    m_textField->setPlainText(m_state->inputText());
    m_syncingText = false;
}

void JournalComposerView::syncPhotos() {
    const QStringList names = m_state->pendingPhotos();
    // The row is rebuilt when the names or their order differ from what it shows, so an unchanged
    // list does not create its thumbnails again.
    if (names != m_shownPhotos) {
        m_shownPhotos = names;
        clearRow(m_photoRow);
        for (const QString& name : names) {
            // The mark sits over the thumbnail's top-right corner, 3 out and 3 up.
            auto* item = new QWidget;
            item->setObjectName(QStringLiteral("pendingPhoto"));
            item->setProperty("fileName", name);
            // A 44-pixel thumbnail in a 49-pixel square, placed at (0, 5), leaves a band of 5
            // above and to the right. The remove mark needs it to overhang the picture, because a
            // child is clipped to its parent's rectangle.
            item->setFixedSize(kThumbnailSide + 5, kThumbnailSide + 5);
            auto* thumbnail = new PhotoThumbnail(name, kThumbnailSide, item);
            thumbnail->move(0, 5);
            auto* remove =
                new RemovePhotoButton(16, QStringLiteral("removePendingPhotoButton"), item);
            remove->move(item->width() - remove->width(), 0);
            // The name is captured by copy, as the loop's reference points into a list that ends
            // with this method.
            connect(remove, &QAbstractButton::clicked, m_state,
                    [state = m_state, name] { state->removePendingPhoto(name); });
            m_photoRow->addWidget(item);
        }
        // clearRow() removed the previous stretch too, so each rebuild adds one again to keep the
        // items at the left.
        m_photoRow->addStretch(1);
    }
    m_photoScroll->setVisible(!names.isEmpty());
}

// Rebuilds the chips when the tags differ from m_shownTags. A change of colours does not show in
// that comparison, which is why setTheme() clears the list before calling this.
void JournalComposerView::syncTags() {
    const QStringList tags = m_state->inputTags();
    if (tags != m_shownTags) {
        m_shownTags = tags;
        clearRow(m_tagRow);
        const QString accent = styleSheetColor(m_theme.accent());
        for (const QString& tag : tags) {
            auto* chip = new QFrame;
            chip->setObjectName(QStringLiteral("inputTagChip"));
            chip->setProperty("tag", tag);
            const int height = QFontMetrics(Fonts::system(12)).height() + 4;
            chip->setFixedHeight(height);
            // The #inputTagChip selector keeps the border off the label, which is itself a QFrame.
            // The two-string arg() fills %1 and both uses of %2 in one step, leaving %3 for the
            // radius: half the height, rounded down, so a chip 19 high gets 9 and round ends.
            chip->setStyleSheet(
                QStringLiteral("#inputTagChip { background: %1; border: 1px solid %2;"
                               " border-radius: %3px; }"
                               "QLabel { color: %2; }")
                    .arg(styleSheetColor(m_theme.accentLight()), accent)
                    .arg(height / 2));
            auto* row = new QHBoxLayout(chip);
            row->setContentsMargins(6, 0, 6, 0);
            row->setSpacing(2);
            auto* label = new QLabel(tag, chip);
            // A tag is the user's own text. With the label's automatic format, one such as
            // <b>x</b> would be rendered as markup instead of shown as typed.
            label->setTextFormat(Qt::PlainText);
            label->setFont(Fonts::system(12));
            auto* remove = new SymbolButton(QStringLiteral("xmark"), chip);
            remove->setObjectName(QStringLiteral("removeInputTagButton"));
            remove->setSymbolPointSize(6);
            remove->setContentPadding(1);
            remove->setColor(m_theme.accent());
            remove->setToolTip(QStringLiteral("移除标签"));
            connect(remove, &SymbolButton::clicked, m_state,
                    [state = m_state, tag] { state->removeTag(tag); });
            row->addWidget(label);
            row->addWidget(remove);
            m_tagRow->addWidget(chip);
        }
        m_tagRow->addStretch(1);
    }
    m_tagScroll->setVisible(!tags.isEmpty());
}

void JournalComposerView::syncTagInput() {
    // setText() moves the cursor to the end, so it is skipped when the text came from this field;
    // otherwise typing in the middle of a tag would make the cursor jump.
    if (m_tagField->text() != m_state->tagInput())
        m_tagField->setText(m_state->tagInput());
    m_addTagButton->setEnabled(m_state->canAddTag());
    const bool shown = m_state->showTagInput();
    // isVisibleTo() tells whether the row would show if the unfolded form did. Plain isVisible()
    // is false while the composer is folded, and the comparison would then miss that a row must be
    // hidden. Acting on a change alone also keeps the focus from being taken on each keystroke in
    // the tag field.
    if (shown != m_tagInputRow->isVisibleTo(m_expanded)) {
        m_tagInputRow->setVisible(shown);
        if (shown && isVisible())
            m_tagField->setFocus(Qt::OtherFocusReason);
    }
    m_tagButton->setColor(shown ? m_theme.accent()
                                : Painting::withOpacity(m_theme.secondaryText(), 0.5));
}

void JournalComposerView::syncSendButton() {
    // canSendChanged leads here, so the button appears with the first text or photo that can be
    // sent and goes with the last.
    m_sendButton->setVisible(m_state->canSend());
}

// m_theme is replaced first, since both calls below read it. Clearing m_shownTags makes syncTags()
// see a difference and rebuild the chips; with no tags both lists are empty and there is nothing
// to recolour.
void JournalComposerView::setTheme(const AppTheme& theme) {
    m_theme = theme;
    applyTheme();
    m_shownTags.clear(); // chips carry the colours
    syncTags();
}

// Puts the colours of m_theme on the widgets that last as long as the view. It can be repeated at
// will, because it sets values and adds no widgets or connections.
void JournalComposerView::applyTheme() {
    const QColor secondary = m_theme.secondaryText();
    if (auto* pencil = m_collapsedBar->findChild<QLabel*>(QStringLiteral("collapsedSymbol")))
        pencil->setPixmap(SystemSymbols::pixmapForFont(QStringLiteral("pencil.line"),
                                                       Painting::withOpacity(secondary, 0.3), 14));
    if (auto* text = m_collapsedBar->findChild<QLabel*>(QStringLiteral("collapsedText"))) {
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, Painting::withOpacity(secondary, 0.35));
        text->setPalette(palette);
    }
    const QString fill = styleSheetColor(fieldFill(m_theme));
    const QString primary = styleSheetColor(m_theme.primaryText());
    // The 8px above and below are the 16 that updateTextFieldHeight() adds to the lines; the two
    // have to change together.
    m_textField->setStyleSheet(
        QStringLiteral("QTextEdit { background: %1; color: %2; border: none; border-radius: 18px;"
                       " padding: 8px 12px; }")
            .arg(fill, primary));
    m_tagField->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: none; border-radius: 12px;"
                       " padding: 6px 10px; }")
            .arg(fill, primary));
    // The paler disabled colour shows while syncTagInput() has the button off because the tag
    // field holds nothing to add.
    m_addTagButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(styleSheetColor(m_theme.accent()),
                 styleSheetColor(Painting::withOpacity(m_theme.accent(), 0.4))));
    // The style sheets set the colour of the typed text; the placeholder's goes in through the
    // palette. The casts give the braced list a single element type, which the loop needs.
    for (QWidget* field : {static_cast<QWidget*>(m_textField), static_cast<QWidget*>(m_tagField)}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::PlaceholderText, Painting::withOpacity(secondary, 0.6));
        field->setPalette(palette);
    }
    m_closeTagInputButton->setColor(Painting::withOpacity(secondary, 0.5));
    m_photoButton->setColor(m_theme.accent());
    m_cameraButton->setColor(m_theme.accent());
    m_cameraButton->setDisabledColor(Painting::withOpacity(m_theme.accent(), 0.35));
    m_sendButton->setColor(m_theme.accent());
    m_progress->setColor(secondary);
    // The tag button's colour depends on whether the tag row is open, so syncTagInput() sets it.
    // The height is worked out again in case the new style sheet changed the text's layout, and
    // update() repaints the background that paintEvent() draws from the theme.
    syncTagInput();
    updateTextFieldHeight();
    update();
}

void JournalComposerView::updateTextFieldHeight() {
    // One to five lines, then it scrolls.
    const QFontMetrics metrics(m_textField->font());
    const int lineHeight = metrics.lineSpacing();
    // Rounded up, so a fractional document height does not cut into the last line.
    const int contentHeight = int(std::ceil(m_textField->document()->size().height()));
    // With a line spacing of 20, one line gives 20 and a field 36 high, three give 60 and 76, and
    // eight give 160, cut to 100, hence 116.
    const int lines = std::clamp(contentHeight, lineHeight, lineHeight * kMaxTextLines);
    const int height = lines + 16; // 8 above and below
    // The minimum is checked too, because the layout may have given the field this height without
    // it being fixed. Skipping an unchanged height spares a new layout pass, which could report
    // the document's size again and lead back here.
    if (m_textField->height() != height || m_textField->minimumHeight() != height)
        m_textField->setFixedHeight(height);
}

void JournalComposerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The fill leaves a little of what lies behind showing through. It has to come before the
    // divider, which is drawn over it in the one pixel that the column's top margin keeps free of
    // child widgets.
    painter.fillRect(rect(), Painting::withOpacity(m_theme.background(), 0.95));
    // The divider: the platform's separator at 0.3.
    painter.fillRect(
        QRectF(0, 0, width(), 1),
        Painting::withOpacity(SystemColors::translucentSeparator(m_theme.isDark()), 0.3));
}
