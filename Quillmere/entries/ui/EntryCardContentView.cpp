/*
 * Builds the body of an entry card as one column and keeps each part in step with the entry. A
 * change signal from the entry runs the refresh method for that part, then refreshVisibility,
 * which hides the whole view when no part is left to show. Theme, text size and accent are kept as
 * members because the comments, the tags and a reflection block built later need them again;
 * applyStyle therefore has to run before the card looks right. Edits to the reflection go through
 * storeReflection, and what was stored comes back to the block by the entry's signal.
 */
#include "entries/ui/EntryCardContentView.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include "entries/EntryCardContent.h"
#include "entries/EntryReflection.h"
#include "entries/ui/CapsuleButton.h"
#include "entries/ui/EntryCardComments.h"
#include "entries/ui/EntryCardSavedReflect.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "models/JournalEntry.h"
#include "photos/ui/PhotoThumbnail.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/StripScroller.h"
#include "store/UserSave.h"

namespace {

// isAncestorOf is false for the widget itself, so a hit on the area's own background needs the
// separate comparison. A null on either side counts as not contained.
bool contains(const QWidget* area, const QWidget* widget) {
    return area && widget && (area == widget || area->isAncestorOf(widget));
}

} // namespace

// Photos are the one part filled here, since they need no style. The text, reflection, comments
// and tags wait for the first applyStyle, which also settles whether the view shows at all.
EntryCardContentView::EntryCardContentView(JournalEntry* entry, const Environment& environment,
                                           QWidget* parent)
    : QWidget(parent), m_entry(entry), m_environment(environment) {
    setObjectName(QStringLiteral("contentView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_preview = new MarkdownBlockText(QString(), QColor(), QColor(), this);
    m_preview->setObjectName(QStringLiteral("textPreview"));
    column->addWidget(m_preview);

    m_photos = new QWidget(this);
    m_photos->setObjectName(QStringLiteral("photosView"));
    auto* photosLayout = new QHBoxLayout(m_photos);
    photosLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_photos);

    // The saved reflection is made when there first is one, between the photos and the comments.

    m_comments = new EntryCardComments(this);
    connect(m_comments, &EntryCardComments::deleteRequested, this,
            &EntryCardContentView::deleteCommentRequested);
    column->addWidget(m_comments);

    // Chips in one row, neither wrapped nor scrolled: the row cuts off what does not fit.
    m_tags = new QWidget(this);
    m_tags->setObjectName(QStringLiteral("tagsRow"));
    // The chips sit in no layout. Ignoring the width hint lets the column alone decide how wide
    // the row is, so many tags cannot widen the card.
    m_tags->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_tags->setCursor(Qt::PointingHandCursor);
    m_tags->installEventFilter(this); // laid out again on every resize
    column->addWidget(m_tags);

    if (m_entry) {
        // Wraps a refresh method so that the visibility check follows it each time: one part
        // appearing or going can show or hide the whole view. The inner lambda copies the method
        // pointer, because it outlives this constructor. With this view as the context object, the
        // connections end when the view is destroyed.
        const auto refreshing = [this](void (EntryCardContentView::*refresh)()) {
            return [this, refresh] {
                (this->*refresh)();
                refreshVisibility();
            };
        };
        connect(m_entry, &JournalEntry::textChanged, this,
                refreshing(&EntryCardContentView::refreshPreview));
        connect(m_entry, &JournalEntry::photoFileNamesChanged, this,
                refreshing(&EntryCardContentView::refreshPhotos));
        connect(m_entry, &JournalEntry::aiReflectTextChanged, this,
                refreshing(&EntryCardContentView::refreshSavedReflect));
        connect(m_entry, &JournalEntry::commentsChanged, this,
                refreshing(&EntryCardContentView::refreshComments));
        connect(m_entry, &JournalEntry::tagsChanged, this,
                refreshing(&EntryCardContentView::refreshTags));
    }
    refreshPhotos();
}

// Stores the style before refreshing, since refreshComments and refreshTags read the members
// rather than these parameters. It can be called again at any time, for instance on a theme
// change.
void EntryCardContentView::applyStyle(const AppTheme& theme, FontSizeLevel size,
                                      const QColor& accentColor) {
    m_theme = theme;
    m_fontSize = size;
    m_accentColor = accentColor;
    m_preview->setBaseFont(Fonts::system(size.scaled(15)));
    m_preview->setForegroundColor(theme.primaryText());
    m_preview->setAccentColor(SystemColors::orange(theme.isDark()));
    // Before there is a reflection there is no block to style; savedReflect() applies the stored
    // style to one made later.
    if (m_savedReflect)
        m_savedReflect->applyStyle(theme, size, accentColor);
    // Thumbnails look the same in every theme and text size: they are made
    // when the photos change, not here.
    refreshPreview();
    refreshSavedReflect();
    refreshComments();
    refreshTags();
    // Must come last: it reads the hidden flags that the refreshes above have just set.
    refreshVisibility();
}

// The preview, reflection and comments are left out, so a widget inside them gives null and the
// caller can tell such a tap from one that opens the detail.
QWidget* EntryCardContentView::detailAreaOf(const QWidget* widget) const {
    for (QWidget* area : {m_photos, m_tags}) {
        if (contains(area, widget))
            return area;
    }
    return nullptr;
}

// The event is passed on, so the row still handles its own resize. layoutTags moves the chips but
// leaves the row's size alone, so it cannot set off another resize from here.
bool EntryCardContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tags && event->type() == QEvent::Resize)
        layoutTags();
    return QWidget::eventFilter(watched, event);
}

// m_entry turns null by itself when the entry is destroyed. This and the other refreshes then work
// with empty text or an empty list, and their part hides.
void EntryCardContentView::refreshPreview() {
    const QString text = m_entry ? m_entry->text() : QString();
    m_preview->setVisible(EntryCardContent::hasPreview(text));
    m_preview->setText(EntryCardContent::previewText(text));
}

// Rebuilds the row from nothing on each change. One photo is shown large at the leading edge, two
// or more become small ones in a strip, so going from one to two replaces the widget instead of
// adding to it.
void EntryCardContentView::refreshPhotos() {
    QLayout* row = m_photos->layout();
    Layouts::clear(row);
    const QStringList names = m_entry ? m_entry->photoFileNames() : QStringList();
    m_photos->setVisible(!names.isEmpty());
    if (names.isEmpty())
        return;
    // Child widgets without a cursor of their own take this one, so the hand appears over the
    // thumbnails too, matching the tap area in detailAreaOf.
    m_photos->setCursor(Qt::PointingHandCursor);
    if (names.size() == 1) {
        auto* photo = new PhotoThumbnail(names.first(), 160, m_photos);
        photo->setObjectName(QStringLiteral("cardPhoto"));
        row->addWidget(photo);
        static_cast<QHBoxLayout*>(row)->addStretch(1);
        return;
    }
    // Two or more: a strip that scrolls sideways, without indicators.
    auto* strip = new QScrollArea(m_photos);
    strip->setObjectName(QStringLiteral("photoStrip"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content keeps its own width and may run past the strip, which is what gives it something
    // to scroll.
    strip->setWidgetResizable(false);
    strip->setFixedHeight(64);
    // Dragged sideways; the wheel stays the timeline's.
    StripScroller::install(strip, false);
    strip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    strip->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget hands it to the scroll area, which then owns it and
    // the thumbnails in it.
    auto* thumbnails = new QWidget;
    thumbnails->setObjectName(QStringLiteral("photoStripContent"));
    auto* line = new QHBoxLayout(thumbnails);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    for (const QString& name : names) {
        auto* photo = new PhotoThumbnail(name, 64, thumbnails);
        photo->setObjectName(QStringLiteral("cardPhoto"));
        line->addWidget(photo, 0, Qt::AlignVCenter);
    }
    thumbnails->adjustSize();
    strip->setWidget(thumbnails);
    thumbnails->setAutoFillBackground(false); // setWidget turns filling on
    row->addWidget(strip);
}

// An entry that never had a reflection gets no block. Once made, the block stays and is merely
// hidden when the text is deleted. An open editor is closed in that case, so it does not reappear
// with an old edit when a new reflection arrives.
void EntryCardContentView::refreshSavedReflect() {
    const QString reflection = m_entry ? m_entry->aiReflectText() : QString();
    if (reflection.isEmpty() && !m_savedReflect)
        return;
    EntryCardSavedReflect* block = savedReflect();
    block->setVisible(!reflection.isEmpty());
    if (reflection.isEmpty() && block->isEditing())
        block->endEditing();
    block->setReflection(reflection);
}

void EntryCardContentView::refreshComments() {
    const QStringList comments = m_entry ? m_entry->comments() : QStringList();
    m_comments->setVisible(!comments.isEmpty());
    m_comments->setComments(comments, m_theme, m_fontSize, m_accentColor);
}

// Old chips are deleted at once, not later: layoutTags finds the chips by searching the row's
// children and would otherwise place the old ones beside the new.
void EntryCardContentView::refreshTags() {
    const QList<CapsuleButton*> old =
        m_tags->findChildren<CapsuleButton*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(old);
    const QStringList tags = m_entry ? m_entry->tags() : QStringList();
    m_tags->setVisible(!tags.isEmpty());
    const QFont font = Fonts::system(m_fontSize.scaled(10));
    int height = 0;
    for (const QString& tag : tags) {
        // The tag exactly as stored, with no prefix; a tap goes to the row.
        auto* chip = new CapsuleButton(m_tags);
        chip->setObjectName(QStringLiteral("tagChip"));
        // Clicks fall through the chip to the row, so the whole row acts as one target.
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        chip->setParts({{{}, 0, tag, font}});
        chip->setPadding(7, 3);
        chip->setColor(m_accentColor);
        chip->setFill(m_theme.accentLight());
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        chip->show();
        height = std::max(height, chip->sizeHint().height());
    }
    m_tags->setFixedHeight(height);
    // Needed even after the height is set: if the height is the same as before, no resize event
    // comes and the new chips would stay unplaced.
    layoutTags();
}

// Children are found in the order they were made, which is the order of the tags. Chips 30 and 40
// wide start at x 0 and 34, and a third would start at 78; a chip 16 high in a row 20 high gets y
// 2.
void EntryCardContentView::layoutTags() {
    int x = 0;
    const QList<CapsuleButton*> chips =
        m_tags->findChildren<CapsuleButton*>(Qt::FindDirectChildrenOnly);
    for (CapsuleButton* chip : chips) {
        const QSize size = chip->sizeHint();
        chip->setGeometry(x, (m_tags->height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + 4;
    }
}

void EntryCardContentView::refreshVisibility() {
    // Asks isHidden, not isVisible: a child of a hidden parent is never visible, so with isVisible
    // this view could not come back once it had hidden itself.
    const bool any = !m_preview->isHidden() || !m_photos->isHidden() ||
                     (m_savedReflect && !m_savedReflect->isHidden()) || !m_comments->isHidden() ||
                     !m_tags->isHidden();
    setVisible(any);
}

// ---- The saved reflection ----------------------------------------------------------------

EntryCardSavedReflect* EntryCardContentView::savedReflect() {
    if (!m_savedReflect) {
        m_savedReflect = new EntryCardSavedReflect(this);
        // An explicit hide keeps the layout from showing the block when it is inserted;
        // refreshSavedReflect decides that afterwards.
        m_savedReflect->hide();
        m_savedReflect->applyStyle(m_theme, m_fontSize, m_accentColor);
        connect(m_savedReflect, &EntryCardSavedReflect::editClicked, this,
                &EntryCardContentView::beginReflectEdit);
        connect(m_savedReflect, &EntryCardSavedReflect::deleteClicked, this,
                &EntryCardContentView::requestDeleteReflect);
        connect(m_savedReflect, &EntryCardSavedReflect::saveClicked, this,
                &EntryCardContentView::saveReflectEdit);
        connect(m_savedReflect, &EntryCardSavedReflect::cancelClicked, this,
                &EntryCardContentView::cancelReflectEdit);
        auto* column = static_cast<QVBoxLayout*>(layout());
        // Taking the place of the comments pushes them down by one: with the text at 0, the photos
        // at 1 and the comments at 2, the block gets 2 and the comments 3.
        column->insertWidget(column->indexOf(m_comments), m_savedReflect);
    }
    return m_savedReflect;
}

bool EntryCardContentView::isEditingReflect() const {
    return m_savedReflect && m_savedReflect->isEditing();
}

void EntryCardContentView::beginReflectEdit() {
    if (!m_entry || !m_entry->hasAIReflect())
        return;
    // The editor starts from the entry's full text, since the block shows a shortened one.
    savedReflect()->beginEditing(m_entry->aiReflectText());
}

void EntryCardContentView::saveReflectEdit() {
    // A failed save leaves the editor open with the edit.
    if (isEditingReflect() && storeReflection(m_savedReflect->editText().trimmed()))
        m_savedReflect->endEditing();
}

void EntryCardContentView::cancelReflectEdit() {
    if (m_savedReflect)
        m_savedReflect->endEditing();
}

// The alert may still be open when the card is gone; the guarded pointer turns a late 删除 into
// nothing.
void EntryCardContentView::requestDeleteReflect() {
    Alert::present(this, QStringLiteral("删除 AI Reflect"),
                   QStringLiteral("确定要删除这条 AI Reflect 内容吗？"),
                   {{QStringLiteral("删除"), Alert::Action::Role::destructive,
                     [view = QPointer(this)] {
                         if (view)
                             view->deleteReflect();
                     }},
                    {QStringLiteral("取消"), Alert::Action::Role::cancel, {}}});
}

void EntryCardContentView::deleteReflect() {
    // The result can be ignored: storeReflection has already told the user about a failure.
    storeReflection(QString());
}

bool EntryCardContentView::storeReflection(const QString& text) {
    if (!m_entry)
        return false;
    // A value returned by store means failure, an empty one success. The block is not touched
    // here.
    if (const auto failure = EntryReflection::store(*m_entry, m_environment.modelContext, text)) {
        Alert::presentNotice(this, UserSave::failureText(*failure));
        return false;
    }
    return true;
}
