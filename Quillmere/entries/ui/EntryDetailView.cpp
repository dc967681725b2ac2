/*
 * Builds the reading page for one journal entry as a scrolling column of sections and keeps each
 * section in step with the entry through the entry's change signals. The constructor creates the
 * bar, the menu and the empty sections; the rebuild methods then fill them, and applyTheme() runs
 * those again, except the one for photos, when the theme changes. Photos load themselves once the
 * layout has given them a width. The first show starts an animation that drives the opacity and
 * margins of the sections. Closing by button, after a delete or because the entry is gone ends in
 * dismiss(), which acts only once.
 */
#include "entries/ui/EntryDetailView.h"

#include <cmath>

#include <QDateTime>
#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "entries/EntryDateText.h"
#include "entries/EntryDeletion.h"
#include "entries/ui/EntryEditorView.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoStorage.h"
#include "photos/PhotoImageCache.h"
#include "platform/Haptics.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "platform/ui/painted/WrappingLabel.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"
#include "theme/ThemeManager.h"

namespace {

constexpr int kEntranceMs = 400;
// How far the first three sections travel. It stays below their bottom padding of 24, because
// setEntranceProgress() takes the offset out of that padding.
constexpr double kRise = 10;

struct SectionPadding {
    int top;
    int bottom;
};

// Forces plain text, since a QLabel guesses the format by default: a tag written as "<b>x</b>" has
// to appear with its brackets and not in bold.
QLabel* detailLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

// One photo at the column's width, at most 300 high and cut around its
// centre; a grey box while it loads or when it cannot be shown.
class EntryDetailView::PhotoView : public QWidget {
public:
    // Only finds out where the file is. Loading waits for the first resizeEvent(), because the
    // width that decides how many pixels to ask for is not known yet.
    PhotoView(const QString& fileName, QWidget* parent)
        : QWidget(parent), m_fileName(fileName), m_progress(new ProgressView(this)) {
        setObjectName(QStringLiteral("detailPhoto"));
        setProperty("fileName", fileName);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // A missing file is restored from its record before anything is loaded.
        if (const std::optional<QString> path = PhotoStorage::localPhotoPath(fileName))
            m_path = *path;
        else
            m_failed = true;
        // Without a path load() returns at once and no callback would ever hide the spinner, so a
        // photo that has already failed starts without it.
        m_progress->setVisible(!m_failed);
    }

    // Called with the file name on a tap. It may stay empty; mouseReleaseEvent() checks before
    // calling.
    std::function<void(const QString&)> onTap;

    bool isLoaded() const { return !m_image.isNull(); }
    bool hasFailed() const { return m_failed; }

    bool hasHeightForWidth() const override { return true; }
    // Keeps the image's proportions up to the limit of 300, and holds 200 while there is no image.
    // At a width of 492, a 1000 x 500 image gives 246, while a 1000 x 1000 image would give 492
    // and is held to 300.
    int heightForWidth(int width) const override {
        if (m_image.isNull())
            return 200;
        const QSizeF size = m_image.deviceIndependentSize();
        return std::min(300, int(std::lround(width * size.height() / size.width())));
    }
    QSize sizeHint() const override {
        return QSize(width() > 0 ? width() : 320, heightForWidth(width()));
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The spinner is in no layout, so it is centred by hand on each resize.
        m_progress->move((width() - m_progress->width()) / 2,
                         (height() - m_progress->height()) / 2);
        // The only place that starts a load: a new width may need more pixels, and load() itself
        // decides whether it does.
        load();
    }

    // Acts on release and not on press, so moving off the photo before letting go cancels the tap.
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only a loaded photo opens full screen.
        if (event->button() == Qt::LeftButton && isLoaded() && rect().contains(event->pos()) &&
            onTap)
            onTap(m_fileName);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF frame = rect();
        QPainterPath clip;
        clip.addRoundedRect(frame, 12, 12);
        painter.setClipPath(clip);
        if (!m_image.isNull()) {
            // Fills the width; a taller photo is cut around its centre.
            const QSizeF size = m_image.deviceIndependentSize();
            // Scales by width alone, so the height may exceed the frame. In a frame of 492 x 300 a
            // square image is drawn 492 high from y = -96, which hides 96 at the top and 96 at the
            // bottom.
            const double scale = frame.width() / size.width();
            const QSizeF drawn(frame.width(), size.height() * scale);
            painter.drawImage(QRectF(QPointF(0, (frame.height() - drawn.height()) / 2), drawn),
                              m_image);
            return;
        }
        QColor fill = SystemColors::gray();
        // The box is a little stronger after a failure than during loading, and only the failed
        // one gets the symbol in its middle.
        fill.setAlphaF(m_failed ? 0.1 : 0.05);
        painter.fillRect(frame, fill);
        if (m_failed) {
            QColor symbolColor = SystemColors::gray();
            symbolColor.setAlphaF(0.3);
            const int side = 28;
            painter.drawPixmap(QPointF((frame.width() - side) / 2, (frame.height() - side) / 2),
                               SystemSymbols::pixmap(QStringLiteral("photo"), symbolColor, side));
        }
    }

private:
    // Asks for the image at the width in device pixels, rounded up: a column of 492 at a ratio of
    // 1.5 asks for 738. It does nothing without a path or before the widget has a width.
    void load() {
        if (m_path.isEmpty() || width() <= 0)
            return;
        const qreal ratio = devicePixelRatioF();
        const int pixels = int(std::ceil(width() * ratio));
        // A narrower column draws the loaded image smaller; only a wider one needs more pixels.
        if (m_requestedWidth >= pixels)
            return;
        // Recorded before the answer arrives, so further resizes during the load do not ask again.
        // A load that fails is not repeated either, unless the view becomes wider.
        m_requestedWidth = pixels;
        // The cache calls back only while this view lives.
        PhotoImageCache::shared().load(
            {m_path, QSize(pixels, pixels * 4), PhotoImageCache::Mode::fillWidth}, this,
            [this, ratio](const QImage& image) {
                // Any answer ends the wait, including a null image, which turns the box into the
                // failed state.
                m_progress->hide();
                if (image.isNull()) {
                    m_failed = true;
                } else {
                    m_image = image;
                    // Makes deviceIndependentSize() report layout units: 738 pixels at a ratio of
                    // 1.5 count as 492.
                    m_image.setDevicePixelRatio(ratio);
                    setCursor(Qt::PointingHandCursor);
                }
                // The height now follows the image instead of the 200 held until now, so the
                // layout has to ask for it again.
                updateGeometry();
                update();
            });
    }

    QString m_fileName;
    // Empty when the file could not be found; load() then never asks for anything.
    QString m_path;
    QImage m_image;
    bool m_failed = false;
    // The largest width asked for so far, in device pixels and not in layout units; 0 before the
    // first load.
    int m_requestedWidth = 0;
    ProgressView* m_progress;
};

// Builds the fixed frame once; later changes only refill the sections. The theme manager is kept
// as a plain pointer and read on each rebuild of comments and tags, so it has to outlive the page.
EntryDetailView::EntryDetailView(JournalEntry* entry, ThemeManager* themeManager,
                                 ModelContext* modelContext, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_themeManager(themeManager), m_modelContext(modelContext) {
    setObjectName(QStringLiteral("entryDetailView"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The bar: a way out on the leading side (a desktop has no swipe down),
    // an empty title and the menu on the trailing side.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 16, 8);
    m_closeButton = new SymbolButton(QString(), bar);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setText(QStringLiteral("关闭"));
    m_closeButton->setTextFont(Fonts::font(TextStyle::body));
    m_closeButton->setCursor(Qt::PointingHandCursor);
    connect(m_closeButton, &SymbolButton::clicked, this, &EntryDetailView::dismiss);
    barRow->addWidget(m_closeButton);
    barRow->addStretch(1);
    m_menuButton = new QToolButton(bar);
    m_menuButton->setObjectName(QStringLiteral("detailMenuButton"));
    // The menu opens on a simple click; by default a tool button shows it only after a long press.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setIconSize(QSize(22, 22));
    m_menuButton->setCursor(Qt::PointingHandCursor);
    m_menuButton->setToolTip(QStringLiteral("更多"));
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("detailMenu"));
    QAction* edit = m_menu->addAction(QStringLiteral("编辑"), this, &EntryDetailView::showEditor);
    edit->setObjectName(QStringLiteral("editAction"));
    m_menu->addSeparator();
    QAction* remove =
        m_menu->addAction(QStringLiteral("删除"), this, &EntryDetailView::requestDelete);
    remove->setObjectName(QStringLiteral("deleteAction"));
    m_menuButton->setMenu(m_menu);
    barRow->addWidget(m_menuButton);
    layout->addWidget(bar);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("detailScrollArea"));
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("detailContent"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 0, 24, 0);
    m_column->setSpacing(0);

    // The order of these calls is the order on the page, as addSection() appends to the column.
    // The number is the space below the section, which disappears together with a hidden section.
    m_dateSection = addSection(QStringLiteral("dateSection"), 24);
    // Adds the top margin that only this section has. setEntranceProgress() writes the same 16 and
    // 24 again, so a change here has to be made there too.
    m_dateSection->layout()->setContentsMargins(0, 16, 0, 24);
    m_textSection = addSection(QStringLiteral("textSection"), 24);
    m_photosSection = addSection(QStringLiteral("photosSection"), 24);
    m_commentsSection = addSection(QStringLiteral("commentsSection"), 20);
    m_tagsSection = addSection(QStringLiteral("tagsSection"), 20);
    m_editedSection = addSection(QStringLiteral("editedSection"), 20);
    m_column->addSpacing(60);
    // Takes up the spare height, so that a short entry stays at the top instead of being spread
    // over the page.
    m_column->addStretch(1);
    m_scrollArea->setWidget(content);
    layout->addWidget(m_scrollArea, 1);

    // The date header.
    auto* dateLayout = new QVBoxLayout;
    dateLayout->setSpacing(3);
    dateLayout->setContentsMargins(0, 0, 0, 0);
    m_dateLine = detailLabel(QString(), Fonts::font(TextStyle::caption), m_dateSection);
    m_dateLine->setObjectName(QStringLiteral("dateLine"));
    m_timeLine = detailLabel(QString(), Fonts::font(TextStyle::caption2), m_dateSection);
    m_timeLine->setObjectName(QStringLiteral("timeLine"));
    dateLayout->addWidget(m_dateLine);
    dateLayout->addWidget(m_timeLine);
    // The cast holds because addSection() gives its sections a QVBoxLayout; rebuildPhotos() and
    // rebuildComments() rely on the same.
    static_cast<QVBoxLayout*>(m_dateSection->layout())->addLayout(dateLayout);

    // The text.
    m_text = new MarkdownBlockText(QString(), QColor(), QColor(), m_textSection);
    m_text->setObjectName(QStringLiteral("entryText"));
    m_textSection->layout()->addWidget(m_text);

    // The edited line.
    m_editedLine = detailLabel(QString(), Fonts::font(TextStyle::caption), m_editedSection);
    m_editedLine->setObjectName(QStringLiteral("editedLine"));
    m_editedSection->layout()->addWidget(m_editedLine);
    // Only set up here. updateEditedLine() starts it, and only when the page is visible and the
    // entry counts as edited.
    m_editedTimer = new QTimer(this);
    m_editedTimer->setInterval(1000);
    connect(m_editedTimer, &QTimer::timeout, this, &EntryDetailView::updateEditedLine);

    if (m_entry) {
        // Each signal refreshes just the section it concerns, so a new tag, for instance, does not
        // make the photos load again.
        connect(m_entry, &JournalEntry::textChanged, this, &EntryDetailView::rebuildText);
        connect(m_entry, &JournalEntry::photoFileNamesChanged, this,
                &EntryDetailView::rebuildPhotos);
        connect(m_entry, &JournalEntry::commentsChanged, this, &EntryDetailView::rebuildComments);
        connect(m_entry, &JournalEntry::tagsChanged, this, &EntryDetailView::rebuildTags);
        connect(m_entry, &JournalEntry::createdAtChanged, this, [this] {
            rebuildDate();
            updateEditedLine();
        });
        connect(m_entry, &JournalEntry::updatedAtChanged, this, &EntryDetailView::updateEditedLine);
        // Covers an entry object that is destroyed outright, while closeIfEntryGone() covers one
        // that is marked as deleted but still exists.
        connect(m_entry, &QObject::destroyed, this, &EntryDetailView::dismiss);
    }
    if (m_modelContext)
        connect(m_modelContext, &ModelContext::didChange, this, &EntryDetailView::closeIfEntryGone);
    if (m_themeManager)
        connect(m_themeManager, &ThemeManager::currentChanged, this, &EntryDetailView::applyTheme);

    // Also fills the date, text, comments, tags and edited line, which is why only the photos need
    // a call of their own next.
    applyTheme();
    rebuildPhotos();
    // Puts the sections into the animation's starting state before the first paint. Otherwise the
    // page would flash up complete and then vanish to fade in. They stay transparent until
    // showEvent() runs the entrance.
    setEntranceProgress(0);
    resize(540, 720);
}

EntryDetailView::~EntryDetailView() = default;

JournalEntry* EntryDetailView::entry() const {
    return m_entry;
}

// The bottom padding is stored twice: as the layout's margin, which the animation changes, and as
// a property, from which setEntranceProgress() reads the resting value.
QWidget* EntryDetailView::addSection(const QString& name, int bottomPadding) {
    auto* section = new QWidget;
    section->setObjectName(name);
    section->setProperty("bottomPadding", bottomPadding);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, bottomPadding);
    layout->setSpacing(0);
    m_column->addWidget(section);
    return section;
}

void EntryDetailView::rebuildDate() {
    if (!m_entry)
        return;
    m_dateLine->setText(EntryDateText::dateLine(m_entry->createdAt()));
    m_timeLine->setText(EntryDateText::timeLine(m_entry->createdAt()));
}

void EntryDetailView::rebuildText() {
    const QString text = m_entry ? m_entry->text() : QString();
    // White space alone still counts as text.
    m_textSection->setVisible(!text.isEmpty());
    m_text->setText(text);
}

// Makes new photo views for the whole list, and each of them loads its image anew once it is laid
// out.
void EntryDetailView::rebuildPhotos() {
    QLayout* layout = m_photosSection->layout();
    Layouts::clear(layout);
    const QStringList names = m_entry ? m_entry->photoFileNames() : QStringList();
    m_photosSection->setVisible(!names.isEmpty());
    auto* stack = new QVBoxLayout;
    stack->setSpacing(10);
    for (const QString& name : names) {
        auto* photo = new PhotoView(name, m_photosSection);
        // Capturing this is sound because the photo views are children of the page and cannot
        // outlive it.
        photo->onTap = [this](const QString& fileName) { showPhoto(fileName); };
        stack->addWidget(photo);
    }
    static_cast<QVBoxLayout*>(layout)->addLayout(stack);
}

// Builds one box holding a thin bar on the left and the comments below each other on the right.
// Visibility is settled before the early return, so an entry that loses its last comment also
// loses the section's space.
void EntryDetailView::rebuildComments() {
    QLayout* layout = m_commentsSection->layout();
    Layouts::clear(layout);
    const QStringList comments = m_entry ? m_entry->comments() : QStringList();
    m_commentsSection->setVisible(!comments.isEmpty());
    if (comments.isEmpty() || !m_themeManager)
        return;
    const AppTheme theme = m_themeManager->current();

    auto* box = new QFrame(m_commentsSection);
    box->setObjectName(QStringLiteral("commentsBox"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* bar = new QFrame(box);
    bar->setObjectName(QStringLiteral("commentsBar"));
    bar->setFixedWidth(2);
    row->addWidget(bar);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    const QFont font = Fonts::system(13);
    int widest = 0;
    for (qsizetype i = 0; i < comments.size(); ++i) {
        // Wraps inside a long word (a URL) too, and is as tall as its lines.
        auto* label = new WrappingLabel(comments[i], box);
        // Set before the text is measured below, since fontMetrics() answers for the label's
        // current font.
        label->setFont(font);
        label->setObjectName(QStringLiteral("comment"));
        label->setContentsMargins(10, 8, 10, 8);
        rows->addWidget(label);
        // Lines are measured one by one because the box must fit the longest: "ab" above "abcdef"
        // counts as wide as "abcdef" alone.
        for (const QString& line : comments[i].split(QLatin1Char('\n')))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        // Dividers stand only between comments: three comments get two, a single one gets none.
        if (i + 1 < comments.size()) {
            auto* divider = new QFrame(box);
            divider->setObjectName(QStringLiteral("commentDivider"));
            divider->setFixedHeight(1);
            auto* dividerRow = new QHBoxLayout;
            dividerRow->setContentsMargins(10, 0, 10, 0);
            dividerRow->addWidget(divider);
            rows->addLayout(dividerRow);
        }
    }
    row->addLayout(rows, 1);
    const QColor fill =
        theme.isDark() ? withOpacity(Qt::white, 0.04) : withOpacity(QColor(240, 240, 240), 0.5);
    const QColor divider = withOpacity(SystemColors::translucentSeparator(theme.isDark()), 0.15);
    box->setStyleSheet(QStringLiteral("#commentsBox { background: %1; border-radius: 6px; }"
                                      "#commentsBar { background: %2; border-radius: 1px; }"
                                      "#commentDivider { background: %3; }"
                                      "#comment { color: %4; background: transparent; }")
                           .arg(styleSheetColor(fill),
                                styleSheetColor(withOpacity(theme.accent(), 0.4)),
                                styleSheetColor(divider),
                                styleSheetColor(withOpacity(theme.primaryText(), 0.85))));
    // The maximum is the bar (2), the longest line, the label's side margins (10 + 10) and 2 to
    // spare: a line of 100 gives 124. It is a maximum and not a fixed width, so a long comment
    // still wraps at the column's edge.
    if (comments.size() == 1) {
        // A single comment is only as wide as itself; two or more span the column.
        box->setMaximumWidth(2 + widest + 20 + 2);
        static_cast<QVBoxLayout*>(layout)->addWidget(box, 0, Qt::AlignLeft);
    } else {
        layout->addWidget(box);
    }
}

void EntryDetailView::rebuildTags() {
    QLayout* layout = m_tagsSection->layout();
    Layouts::clear(layout);
    const QStringList tags = m_entry ? m_entry->tags() : QStringList();
    m_tagsSection->setVisible(!tags.isEmpty());
    if (tags.isEmpty() || !m_themeManager)
        return;
    const AppTheme theme = m_themeManager->current();
    // One row, never wrapped: what does not fit is cut off at the edge.
    auto* clip = new QScrollArea(m_tagsSection);
    clip->setObjectName(QStringLiteral("tagsRow"));
    clip->setFrameShape(QFrame::NoFrame);
    clip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clip->setWidgetResizable(true);
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("tagChips"));
    auto* row = new QHBoxLayout(chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const QString& tag : tags) {
        auto* chip = detailLabel(tag, Fonts::font(TextStyle::caption), chips);
        chip->setObjectName(QStringLiteral("tagChip"));
        row->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // Keeps the chips at the left with their natural width when the row has room to spare.
    row->addStretch(1);
    chips->setStyleSheet(
        QStringLiteral("#tagChips { background: transparent; }"
                       "#tagChip { color: %1; background: %2; padding: 6px 12px;"
                       " border-radius: 13px; }")
            .arg(styleSheetColor(theme.accent()), styleSheetColor(theme.accentLight())));
    clip->setWidget(chips);
    // Measured after the style sheet is set, because its padding of 6 above and below each tag is
    // part of the height. A height taken earlier would cut the chips.
    clip->setFixedHeight(chips->sizeHint().height());
    clip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    layout->addWidget(clip);
}

// Refreshes the line and also decides about its timer, which calls back here each second. An entry
// that is not edited hides the line and stops the timer. A call before the page is shown, as from
// the constructor, sets the text but starts nothing; showEvent() calls again for that.
void EntryDetailView::updateEditedLine() {
    const bool edited = m_entry && m_entry->isEdited();
    m_editedSection->setVisible(edited);
    if (!edited) {
        m_editedTimer->stop();
        return;
    }
    m_editedLine->setText(
        EntryDateText::editedLine(m_entry->updatedAt(), QDateTime::currentDateTimeUtc()));
    // The time since the change keeps itself current while the page is open.
    if (isVisible() && !m_editedTimer->isActive())
        m_editedTimer->start();
}

// Runs from the constructor and on each theme change. Icons, menu and text view get their colours
// one by one, because the page's own style sheet does not carry them.
void EntryDetailView::applyTheme() {
    if (!m_themeManager)
        return;
    const AppTheme theme = m_themeManager->current();
    setStyleSheet(
        QStringLiteral("#entryDetailView, #navigationBar, #detailScrollArea, #detailContent"
                       " { background: %1; }"
                       "#detailMenuButton { border: none; background: transparent; }"
                       "#detailMenuButton::menu-indicator { image: none; }"
                       "#dateLine { color: %2; }"
                       "#timeLine { color: %3; }"
                       "#editedLine { color: %4; }")
            .arg(styleSheetColor(theme.background()), styleSheetColor(theme.accent()),
                 styleSheetColor(theme.secondaryText()),
                 styleSheetColor(withOpacity(theme.secondaryText(), 0.4))));
    m_menuButton->setIcon(SystemSymbols::icon(QStringLiteral("ellipsis"), theme.secondaryText()));
    m_closeButton->setColor(theme.accent());
    // The menu is drawn in the theme too, so its icons and texts show on it.
    const QColor menuBackground =
        theme.isDark() ? theme.background().lighter(135) : QColor(0xFF, 0xFF, 0xFF);
    m_menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3;"
                       " padding: 4px 0; }"
                       "QMenu::item { padding: 6px 20px 6px 12px; }"
                       "QMenu::item:selected { background: %4; }"
                       "QMenu::separator { height: 1px; background: %3; margin: 4px 0; }")
            .arg(styleSheetColor(menuBackground), styleSheetColor(theme.primaryText()),
                 styleSheetColor(withOpacity(theme.secondaryText(), 0.3)),
                 styleSheetColor(theme.accentLight())));
    // Actions are recognised by the object names given in the constructor; the separator matches
    // neither and is passed over.
    const QList<QAction*> actions = m_menu->actions();
    for (QAction* action : actions) {
        if (action->objectName() == QLatin1String("editAction"))
            action->setIcon(SystemSymbols::icon(QStringLiteral("pencil"), theme.primaryText()));
        else if (action->objectName() == QLatin1String("deleteAction"))
            action->setIcon(SystemSymbols::icon(QStringLiteral("trash"), SystemColors::red(false)));
    }
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, theme.primaryText());
    m_text->setPalette(palette);
    m_text->setForegroundColor(theme.primaryText());
    m_text->setAccentColor(theme.accent());

    // The photos draw the same in every theme: they are built once, and again
    // only when the entry's photos change.
    rebuildDate();
    rebuildText();
    // Comments and tags write the theme's colours into style sheets of their own, so they have to
    // be built again and not just repainted.
    rebuildComments();
    rebuildTags();
    updateEditedLine();
}

// A widget can be shown more than once. The edited line is brought up to date each time, but the
// entrance runs only the first time.
void EntryDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateEditedLine();
    if (!m_appeared) {
        m_appeared = true;
        runEntrance();
    }
}

void EntryDetailView::runEntrance() {
    m_entrance = new QVariantAnimation(this);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    m_entrance->setDuration(kEntranceMs);
    m_entrance->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_entrance, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setEntranceProgress(value.toDouble()); });
    // Finishing sets exactly 1, which is what removes the opacity effects and restores the resting
    // margins.
    connect(m_entrance, &QVariantAnimation::finished, this, [this] { setEntranceProgress(1); });
    m_entrance->start(QAbstractAnimation::DeleteWhenStopped);
}

// Applies one moment of the entrance, from 0 (transparent and lowered) to 1 (in place). The
// effects and margins belong to the sections and not to their contents, so a section rebuilt
// during the animation simply carries on with it.
void EntryDetailView::setEntranceProgress(double progress) {
    // Sections 1 to 3 fade in and rise 10 points; 4 and 5 only fade in; the
    // edited line is there at once.
    const QList<QWidget*> rising{m_dateSection, m_textSection, m_photosSection};
    const QList<QWidget*> fading{m_commentsSection, m_tagsSection};
    for (QWidget* section : rising + fading) {
        if (progress >= 1) {
            section->setGraphicsEffect(nullptr); // drawn directly once in place
        } else {
            // The effect from the previous step is reused; installing a new one would delete it on
            // each frame.
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(section->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(section);
                section->setGraphicsEffect(effect);
            }
            effect->setOpacity(progress);
        }
    }
    // The offset moves the content inside its section, so nothing below jumps.
    const int offset = int(std::lround(kRise * (1 - progress)));
    for (QWidget* section : rising) {
        const int top = section == m_dateSection ? 16 : 0;
        const int bottom = section->property("bottomPadding").toInt();
        // What is added above is taken away below, so the section's height never changes. Halfway
        // the offset is 5, and the date section goes from 16 and 24 to 21 and 19, a sum of 40 both
        // times.
        section->layout()->setContentsMargins(0, top + offset, 0, bottom - offset);
    }
}

// The editor gets the same entry object, so whatever it saves comes back through the entry's
// signals and the page needs no refresh when the sheet closes.
void EntryDetailView::showEditor() {
    if (!m_entry)
        return;
    Sheet::present(this, new EntryEditorView(m_entry, m_themeManager, m_modelContext));
}

// Deletes nothing itself: only the destructive button calls deleteEntry(), and cancel has no
// handler.
void EntryDetailView::requestDelete() {
    Haptics::notificationOccurred(Haptics::NotificationType::warning);
    Alert::present(
        this, QStringLiteral("确认删除"), QStringLiteral("这条日志将被永久删除，无法恢复。"),
        {{QStringLiteral("删除"), Alert::Action::Role::destructive, [this] { deleteEntry(); }},
         {QStringLiteral("取消"), Alert::Action::Role::cancel, {}}});
}

void EntryDetailView::deleteEntry() {
    QString failure;
    // Our own delete: the page stays until it is known to have been saved.
    m_deleting = true;
    // An entry that is already gone counts as deleted, so the page just closes without a failure
    // notice.
    const bool deleted = !m_entry || !m_modelContext ||
                         EntryDeletion::deleteEntry(*m_modelContext, m_entry, &failure);
    // Reset on both outcomes before anything else happens; if it stayed set after a failure,
    // closeIfEntryGone() would ignore a later delete made elsewhere.
    m_deleting = false;
    if (!deleted) {
        // The entry is back; the page stays with it.
        Alert::presentNotice(this, UserSave::failureText(failure));
        return;
    }
    dismiss();
}

// The chosen photo is remembered only while its cover is open; the cover's dismissed signal clears
// it again.
void EntryDetailView::showPhoto(const QString& fileName) {
    m_selectedPhoto = PhotoID{fileName};
    auto* cover = new PhotoFullScreenView(fileName);
    Sheet* sheet = Sheet::present(this, cover, Sheet::Style::fullScreenCover);
    connect(sheet, &Sheet::dismissed, this, [this] { m_selectedPhoto.reset(); });
}

// Runs on each change reported by the model context, related to this entry or not, so it first
// checks whether the entry is affected. During the page's own delete it stays out of the way, as
// deleteEntry() closes the page once the result is known.
void EntryDetailView::closeIfEntryGone() {
    if (m_deleting)
        return;
    if (!m_entry || m_entry->isDeleted())
        dismiss();
}

// Several paths can lead here for one closing, such as the entry's destruction after a delete. The
// flag is set before the signal goes out, so a listener that causes another call cannot make it
// fire twice.
void EntryDetailView::dismiss() {
    if (m_dismissed)
        return;
    m_dismissed = true;
    m_editedTimer->stop();
    emit dismissed();
    Sheet::dismiss(this);
}
