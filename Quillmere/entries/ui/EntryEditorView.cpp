/*
 * Edits one journal entry in a sheet, working on copies of its text, tags and photo names. The
 * constructor loads the copies, builds the form around them and connects the importer; user
 * actions then change the copies and rebuild the rows that show them. saveEntry() writes the
 * copies to the entry and saves, waiting first for any import still running. Cancelling closes the
 * sheet without writing to the entry. Saving and cancelling both close through dismiss(), which
 * acts only once.
 */
#include "entries/ui/EntryEditorView.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "entries/EntryEditing.h"
#include "entries/ui/FlowLayout.h"
#include "markdown/ui/MarkdownTextEditor.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "photos/PhotoImporter.h"
#include "photos/ui/CameraView.h"
#include "photos/ui/PhotoThumbnail.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/PhotoPicker.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/StripScroller.h"
#include "platform/ui/SubmitShortcut.h"
#include "platform/ui/painted/RemovePhotoButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"
#include "theme/ThemeManager.h"

namespace {

// The platform's vertical divider: a hairline with 4 points on each side.
class ToolbarDivider : public QWidget {
public:
    explicit ToolbarDivider(QWidget* parent) : QWidget(parent) {
        // applyTheme() finds the dividers by this name, so the two have to change together.
        setObjectName(QStringLiteral("toolbarDivider"));
        // The width is 4 + 1 + 4: paintEvent() fills only the single column at x = 4.
        setFixedSize(9, 16);
    }
    void setColor(const QColor& color) {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(4, 0, 1, height()), m_color);
    }

private:
    // Used until applyTheme() hands over a colour, and kept when there is no theme manager.
    QColor m_color = SystemColors::translucentSeparator(false);
};

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = Fonts::font(TextStyle::subheadline);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setObjectName(QStringLiteral("sectionTitle"));
    return label;
}

} // namespace

// The order matters: the copies are loaded before the form is built from them, and the form exists
// before signals are connected to its widgets.
EntryEditorView::EntryEditorView(JournalEntry* editingEntry, ThemeManager* themeManager,
                                 ModelContext* modelContext, QWidget* parent)
    : QWidget(parent), m_entry(editingEntry), m_themeManager(themeManager),
      m_modelContext(modelContext), m_importer(new PhotoImporter(this)) {
    setObjectName(QStringLiteral("entryEditorView"));
    setAttribute(Qt::WA_StyledBackground);
    // Loaded once per opening: later events never replace what the user typed.
    loadFromEntry();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildNavigationBar(layout);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("editorScrollArea"));
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Creates the editor, the buttons and the progress view that the connections below refer to.
    // The scroll area takes ownership of the form.
    m_scrollArea->setWidget(buildForm());
    layout->addWidget(m_scrollArea, 1);

    // Each stored photo is added to the working list as it arrives, so the strip grows during a
    // long import.
    connect(m_importer, &PhotoImporter::photoStored, this, &EntryEditorView::appendPhotoFileName);
    connect(m_importer, &PhotoImporter::loadingChanged, m_photoProgress, &QWidget::setVisible);
    // 保存 pressed during an import saves once every photo has arrived.
    connect(m_importer, &PhotoImporter::loadingChanged, this, [this](bool loading) {
        // The flag is cleared before saving, so one press of the button leads to one save and a
        // later import does not save by itself.
        if (!loading && m_saveWhenImported) {
            m_saveWhenImported = false;
            saveEntry();
        }
    });
    if (m_themeManager)
        connect(m_themeManager, &ThemeManager::currentChanged, this, &EntryEditorView::applyTheme);

    // Inside a sheet (a dialog) Return must not press a button: it adds a tag.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);

    // Ctrl+Enter saves, as 保存 does while it is enabled.
    SubmitShortcut::install(this, [this] {
        if (canSave())
            saveEntry();
    });

    // The rows are filled before applyTheme() runs, because it looks through the existing tool
    // buttons for icons to colour.
    rebuildPhotos();
    rebuildTags();
    updateSaveButton();
    applyTheme();
    resize(540, 620);
}

EntryEditorView::~EntryEditorView() = default;

// Only the first show asks for the camera; the flag keeps a sheet that is hidden and shown again
// from asking twice.
void EntryEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asking the system for cameras starts the multimedia back end, which is
    // slow the first time: it waits until the sheet has been drawn.
    if (!m_cameraChecked) {
        m_cameraChecked = true;
        // With a delay of 0 the check runs when control returns to the event loop. The timer is
        // tied to this view, so nothing is called if the view is destroyed before then.
        QTimer::singleShot(0, this, &EntryEditorView::checkCamera);
    }
}

void EntryEditorView::checkCamera() {
    // Without a camera the action stays off rather than being a dead end.
    CameraView::checkAvailability(m_cameraButton, [button = m_cameraButton](bool available) {
        button->setEnabled(available);
        button->setToolTip(available ? QString() : QStringLiteral("没有可用的相机"));
    });
}

JournalEntry* EntryEditorView::editingEntry() const {
    return m_entry;
}

// From here on the editor shows and changes these copies, so the entry stays as it is until
// saveEntry(). It has to run before buildForm(), which hands m_text to the text editor. Without an
// entry the copies are left untouched.
void EntryEditorView::loadFromEntry() {
    if (!m_entry)
        return;
    m_text = m_entry->text();
    m_tags = m_entry->tags();
    m_photoFileNames = m_entry->photoFileNames();
}

// Creates the save button that updateSaveButton() and applyTheme() use, so it comes before either
// of them.
void EntryEditorView::buildNavigationBar(QVBoxLayout* layout) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);

    m_cancelButton = new QPushButton(QStringLiteral("取消"), bar);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFont(Fonts::font(TextStyle::body));
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    connect(m_cancelButton, &QPushButton::clicked, this, &EntryEditorView::cancel);

    m_title = new QLabel(QStringLiteral("编辑日志"), bar);
    m_title->setObjectName(QStringLiteral("navigationTitle"));
    m_title->setFont(Fonts::font(TextStyle::headline));
    m_title->setAlignment(Qt::AlignCenter);

    m_saveButton = new QPushButton(QStringLiteral("保存"), bar);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setFont(Fonts::system(17, QFont::DemiBold));
    m_saveButton->setCursor(Qt::PointingHandCursor);
    connect(m_saveButton, &QPushButton::clicked, this, &EntryEditorView::saveEntry);

    // Equal sides keep the title centred.
    const int side = std::max(m_cancelButton->sizeHint().width(), m_saveButton->sizeHint().width());
    // Both buttons get the larger of the two widths: hints of 40 and 46 make each at least 46
    // wide, which leaves the title's cell in the middle of the bar.
    m_cancelButton->setMinimumWidth(side);
    m_saveButton->setMinimumWidth(side);
    row->addWidget(m_cancelButton, 0, Qt::AlignLeft);
    row->addWidget(m_title, 1);
    row->addWidget(m_saveButton, 0, Qt::AlignRight);
    layout->addWidget(bar);
}

// Returns the form without a parent; the scroll area adopts it. The sections made by the other
// build methods likewise get their parent when the form's layout takes them in.
QWidget* EntryEditorView::buildForm() {
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("editorForm"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    m_editorFrame = new QFrame(form);
    m_editorFrame->setObjectName(QStringLiteral("editorFrame"));
    // The frame grows with the space available between these two limits; the form's stretch takes
    // what is left beyond them.
    m_editorFrame->setMinimumHeight(120);
    m_editorFrame->setMaximumHeight(300);
    m_editorFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* frameLayout = new QVBoxLayout(m_editorFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // Black is the fallback without a theme manager; otherwise applyTheme() replaces the colour on
    // each theme change.
    const QColor textColor =
        m_themeManager ? m_themeManager->current().primaryText() : QColor(Qt::black);
    m_editor = new MarkdownTextEditor(m_text, QStringLiteral("写下此刻的想法..."),
                                      Fonts::system(16), textColor, m_editorFrame);
    m_editor->setObjectName(QStringLiteral("textEditor"));
    frameLayout->addWidget(m_editor);
    // Keeps m_text equal to what is typed. Saving, the save button and hasUnsavedChanges() read
    // m_text and not the editor widget.
    connect(m_editor, &MarkdownTextEditor::textEdited, this, [this](const QString& text) {
        m_text = text;
        updateSaveButton();
    });
    layout->addWidget(m_editorFrame);

    layout->addWidget(buildMarkdownToolbar());
    layout->addWidget(buildPhotosSection());
    layout->addWidget(buildTagsSection());
    layout->addStretch(1);
    return form;
}

// Builds the row of format buttons from a table, so a new format needs only a new line there. The
// buttons leave m_text alone: they ask the editor for the change.
QWidget* EntryEditorView::buildMarkdownToolbar() {
    // Either symbol or text is set and the other is null; the loop below picks an icon or a label
    // by that. The name becomes the button's object name.
    struct Button {
        const char* symbol;
        const char* text;
        const char* name;
        MarkdownEditAction action;
        bool dividerBefore;
    };
    // The two entries with a divider before them split the row into groups of four, three and four
    // buttons.
    const Button buttons[] = {
        {"bold", nullptr, "format_bold", MarkdownEditAction::bold(), false},
        {"italic", nullptr, "format_italic", MarkdownEditAction::italic(), false},
        {"strikethrough", nullptr, "format_strikethrough", MarkdownEditAction::strikethrough(),
         false},
        {"chevron.left.forwardslash.chevron.right", nullptr, "format_inlineCode",
         MarkdownEditAction::inlineCode(), false},
        {nullptr, "H1", "format_heading1", MarkdownEditAction::heading(1), true},
        {nullptr, "H2", "format_heading2", MarkdownEditAction::heading(2), false},
        {nullptr, "H3", "format_heading3", MarkdownEditAction::heading(3), false},
        {"list.bullet", nullptr, "format_bulletList", MarkdownEditAction::bulletList(), true},
        {"list.number", nullptr, "format_numberedList", MarkdownEditAction::numberedList(), false},
        {"text.quote", nullptr, "format_quote", MarkdownEditAction::quote(), false},
        {"link", nullptr, "format_link", MarkdownEditAction::link(), false},
    };

    // A rounded strip that scrolls sideways when the sheet is narrow.
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("markdownToolbar"));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(frame);
    scroll->setObjectName(QStringLiteral("markdownToolbarScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Both scroll bars are switched off here, so moving along a row that is too long is left to
    // this helper.
    StripScroller::install(scroll);
    frameLayout->addWidget(scroll);
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("markdownToolbarStrip"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(2);
    for (const Button& button : buttons) {
        if (button.dividerBefore) {
            row->addWidget(new ToolbarDivider(strip));
        }
        auto* toolButton = new QToolButton(strip);
        toolButton->setObjectName(QString::fromLatin1(button.name));
        // The style sheet selects the format buttons by this property, which sets them apart from
        // the tool buttons in the tag chips.
        toolButton->setProperty("toolbarButton", true);
        toolButton->setFixedSize(32, 28);
        toolButton->setFocusPolicy(Qt::NoFocus); // the editor keeps its selection
        toolButton->setCursor(Qt::PointingHandCursor);
        if (button.symbol) {
            // Only the symbol's name is stored. applyTheme() draws the icon from it in the theme's
            // colour, and again after each theme change.
            toolButton->setProperty("symbol", QString::fromLatin1(button.symbol));
            toolButton->setIconSize(QSize(14, 14));
        } else {
            toolButton->setText(QString::fromLatin1(button.text));
            toolButton->setFont(Fonts::system(11, QFont::DemiBold, FontDesign::monospaced));
        }
        // The click handler outlives this function and its local table, so it needs a copy of the
        // action and not a reference into the table.
        const MarkdownEditAction action = button.action;
        connect(toolButton, &QToolButton::clicked, this,
                [this, action] { m_editor->requestFormat(action); });
        row->addWidget(toolButton);
    }
    row->addStretch(1);
    scroll->setWidget(strip);
    // Fixed to what the strip needs: a button's 28 plus margins of 6 above and below, so 40.
    // Without this the scroll area would choose a height of its own.
    frame->setFixedHeight(strip->sizeHint().height());
    // Kept so that applyTheme() can look for the dividers inside the toolbar alone.
    m_toolbar = frame;
    return frame;
}

// Builds the photo strip and the two buttons below it. The strip starts empty; rebuildPhotos()
// fills it and decides whether it is shown.
QWidget* EntryEditorView::buildPhotosSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("photosSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionTitle(QStringLiteral("照片"), section));

    m_photoStrip = new QScrollArea(section);
    m_photoStrip->setObjectName(QStringLiteral("photoStrip"));
    m_photoStrip->setFrameShape(QFrame::NoFrame);
    m_photoStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_photoStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_photoStrip->setWidgetResizable(true);
    StripScroller::install(m_photoStrip);
    auto* stripContent = new QWidget;
    stripContent->setObjectName(QStringLiteral("photoStripContent"));
    m_photoRow = new QHBoxLayout(stripContent);
    m_photoRow->setContentsMargins(0, 0, 0, 0);
    m_photoRow->setSpacing(8);
    m_photoStrip->setWidget(stripContent);
    // Matches the height of 84 that rebuildPhotos() gives each item. If only one of them changes,
    // the photos are cut off or leave a gap.
    m_photoStrip->setFixedHeight(84);
    layout->addWidget(m_photoStrip);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_pickButton = new QPushButton(QStringLiteral("相册"), section);
    m_pickButton->setObjectName(QStringLiteral("pickPhotosButton"));
    m_pickButton->setProperty("capsule", true);
    m_pickButton->setProperty("symbol", QStringLiteral("photo.on.rectangle"));
    connect(m_pickButton, &QPushButton::clicked, this, &EntryEditorView::showPhotoPicker);

    m_cameraButton = new QPushButton(QStringLiteral("拍照"), section);
    m_cameraButton->setObjectName(QStringLiteral("cameraButton"));
    m_cameraButton->setProperty("capsule", true);
    m_cameraButton->setProperty("symbol", QStringLiteral("camera"));
    // Off until checkCamera() has asked the system, once the sheet is on screen.
    m_cameraButton->setEnabled(false);
    connect(m_cameraButton, &QPushButton::clicked, this, &EntryEditorView::showCamera);

    // Common settings for both buttons; their icons come from applyTheme(), which reads the symbol
    // property set above.
    for (QPushButton* button : {m_pickButton, m_cameraButton}) {
        button->setFont(Fonts::font(TextStyle::subheadline));
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(16, 16));
        buttons->addWidget(button);
    }
    m_photoProgress = new ProgressView(section);
    m_photoProgress->setObjectName(QStringLiteral("photoProgress"));
    m_photoProgress->setScale(0.8);
    // Hidden until the importer reports that it is loading; its loadingChanged signal drives the
    // visibility from then on.
    m_photoProgress->hide();
    buttons->addWidget(m_photoProgress);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return section;
}

QWidget* EntryEditorView::buildTagsSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("tagsSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionTitle(QStringLiteral("标签"), section));

    m_tagChips = new QWidget(section);
    m_tagChips->setObjectName(QStringLiteral("tagChips"));
    // Chips are placed with a gap of 6. rebuildTags() empties and refills this layout and leaves
    // the input row below it alone, so typing is not disturbed.
    m_tagFlow = new FlowLayout(6, m_tagChips);
    layout->addWidget(m_tagChips);

    auto* inputRow = new QHBoxLayout;
    m_tagInput = new QLineEdit(section);
    m_tagInput->setObjectName(QStringLiteral("tagInput"));
    m_tagInput->setPlaceholderText(QStringLiteral("添加标签..."));
    m_tagInput->setFont(Fonts::font(TextStyle::body));
    // Return calls addTag() whatever the state of the button, so EntryEditing::addTag() can also
    // receive input for which the button is disabled.
    connect(m_tagInput, &QLineEdit::returnPressed, this, &EntryEditorView::addTag);
    m_addTagButton = new QPushButton(QStringLiteral("添加"), section);
    m_addTagButton->setObjectName(QStringLiteral("addTagButton"));
    m_addTagButton->setFont(Fonts::font(TextStyle::body));
    m_addTagButton->setCursor(Qt::PointingHandCursor);
    // The field starts empty and sends no textChanged for that, so the first state has to be set
    // by hand.
    m_addTagButton->setEnabled(false);
    connect(m_addTagButton, &QPushButton::clicked, this, &EntryEditorView::addTag);
    // Clearing the field in addTag() also comes through here, which is how the button's state
    // follows after a tag has been added.
    connect(m_tagInput, &QLineEdit::textChanged, this, [this](const QString& input) {
        m_addTagButton->setEnabled(EntryEditing::canAddTag(input));
    });
    inputRow->addWidget(m_tagInput, 1);
    inputRow->addWidget(m_addTagButton);
    layout->addLayout(inputRow);
    return section;
}

// Rebuilds the whole strip from m_photoFileNames, so callers change the list first and call this
// afterwards.
void EntryEditorView::rebuildPhotos() {
    Layouts::clear(m_photoRow);
    for (const QString& name : std::as_const(m_photoFileNames)) {
        auto* item = new QWidget;
        item->setObjectName(QStringLiteral("photoItem"));
        item->setProperty("fileName", name);
        // The item is 4 larger than the 80 passed to the thumbnail, which sits at the bottom left.
        // The remove button fits into the top right corner and so sticks out 4 above the photo and
        // 4 to its right.
        item->setFixedSize(84, 84);
        auto* thumbnail = new PhotoThumbnail(name, 80, item);
        thumbnail->move(0, 4);
        auto* remove = new RemovePhotoButton(24, QStringLiteral("removePhotoButton"), item);
        remove->move(item->width() - remove->width(), 0);
        // The name is captured by value, because removing the photo changes the list that the loop
        // variable refers to.
        connect(remove, &QToolButton::clicked, this, [this, name] { removePhoto(name); });
        m_photoRow->addWidget(item);
    }
    // The stretch is cleared away with the items, so each rebuild adds it again; it keeps a few
    // photos at the left.
    m_photoRow->addStretch(1);
    // An empty strip would still take up its fixed height of 84, so it is hidden as a whole.
    m_photoStrip->setVisible(!m_photoFileNames.isEmpty());
}

// Shows m_tags as chips, each with its own remove button. As with the photos, the list is changed
// first and the chips follow.
void EntryEditorView::rebuildTags() {
    Layouts::clear(m_tagFlow);
    for (const QString& tag : std::as_const(m_tags)) {
        auto* chip = new QFrame(m_tagChips);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setProperty("tag", tag);
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 5, 10, 5);
        row->setSpacing(4);
        auto* label = new QLabel(tag, chip); // exactly as stored, no prefix
        label->setObjectName(QStringLiteral("tagChipText"));
        // A tag such as "<i>a</i>" has to show its characters as typed, while a QLabel would
        // otherwise guess that it is rich text.
        label->setTextFormat(Qt::PlainText);
        label->setFont(Fonts::font(TextStyle::caption));
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("removeTagButton"));
        remove->setProperty("symbol", QStringLiteral("xmark"));
        remove->setIconSize(QSize(10, 10));
        remove->setFixedSize(12, 12);
        remove->setFocusPolicy(Qt::NoFocus);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setToolTip(QStringLiteral("移除标签"));
        // Chips made after a tag is added or removed have missed applyTheme(), which runs only at
        // the start and on a theme change, so they get their icon here. The symbol property lets
        // later theme changes recolour it.
        if (m_themeManager)
            remove->setIcon(
                SystemSymbols::icon(QStringLiteral("xmark"), m_themeManager->current().accent()));
        connect(remove, &QToolButton::clicked, this, [this, tag] { removeTag(tag); });
        row->addWidget(label);
        row->addWidget(remove);
        m_tagFlow->addWidget(chip);
    }
    m_tagChips->setVisible(!m_tags.isEmpty());
}

// Compares the contents with the entry as it is now, so typing a word and deleting it again counts
// as no change. Lists are compared in order: the same tags in another order count as changed.
// Without an entry there is nothing to differ from.
bool EntryEditorView::hasUnsavedChanges() const {
    if (!m_entry)
        return false;
    return m_text != m_entry->text() || m_tags != m_entry->tags() ||
           m_photoFileNames != m_entry->photoFileNames();
}

// Looks at the text and the photos but not at the tags, which is why addTag() and removeTag() do
// not update the save button.
bool EntryEditorView::canSave() const {
    return EntryEditing::canSave(m_text, m_photoFileNames);
}

bool EntryEditorView::isLoadingPhotos() const {
    return m_importer->isLoading();
}

void EntryEditorView::updateSaveButton() {
    m_saveButton->setEnabled(canSave());
}

// Goes through the steps in a fixed order: wait for imports, check the content, check the entry,
// write, save, close. The button, the shortcut and the end of an import lead here.
void EntryEditorView::saveEntry() {
    if (m_importer->isLoading()) {
        // The photo still being encoded goes with the entry, not after it.
        m_saveWhenImported = true;
        return;
    }
    // Checked again although the button is disabled in this state, because a save put off until
    // the import ends does not pass through the button.
    if (!canSave())
        return;
    // An entry deleted while the sheet was open has nothing left to save.
    if (!m_entry || m_entry->isDeleted()) {
        dismiss();
        return;
    }
    // Here the working copies reach the entry. The copies themselves are kept, so a second try
    // after a failure writes the same content again.
    EntryEditing::applyTo(*m_entry, m_text, m_tags, m_photoFileNames,
                          QDateTime::currentDateTimeUtc());
    // A failed save puts the entry back as it was; the sheet stays open with
    // everything typed, so the user can try again.
    if (const std::optional<QString> failure = UserSave::save(m_modelContext)) {
        // The optional holds a value only when saving failed. Returning here skips dismiss(),
        // which would close the sheet on the unsaved edits.
        Alert::presentNotice(this, UserSave::failureText(*failure));
        return;
    }
    dismiss();
}

// Drops the working copies with the sheet. The entry needs no restoring, because nothing has been
// written to it.
void EntryEditorView::cancel() {
    dismiss();
}

// The flag makes sure that listeners hear dismissed() once, even if a second close arrives while
// the sheet is going away.
void EntryEditorView::dismiss() {
    if (m_dismissed)
        return;
    m_dismissed = true;
    emit dismissed();
    Sheet::dismiss(this);
}

// Clears the field whether or not EntryEditing::addTag() changed the list, and rebuilds the chips
// in both cases.
void EntryEditorView::addTag() {
    EntryEditing::addTag(m_tags, m_tagInput->text());
    m_tagInput->clear();
    rebuildTags();
}

void EntryEditorView::removeTag(const QString& tag) {
    EntryEditing::removeTag(m_tags, tag);
    rebuildTags();
}

void EntryEditorView::removePhoto(const QString& fileName) {
    // The stored photo stays; only the entry's list loses the name.
    EntryEditing::removePhoto(m_photoFileNames, fileName);
    // The list has to be shortened first, since the strip and the save button are both derived
    // from it. Without its last photo an entry may no longer be fit to save.
    rebuildPhotos();
    updateSaveButton();
}

// Receives one name for each photo the importer has stored and puts it at the end, so photos
// appear in the order in which they were stored.
void EntryEditorView::appendPhotoFileName(const QString& fileName) {
    m_photoFileNames.append(fileName);
    rebuildPhotos();
    updateSaveButton();
}

// The paths go through limitSelection() even though the picker is given a maximum too, so a caller
// with a list from elsewhere need not shorten it first.
void EntryEditorView::importPhotoFiles(const QStringList& paths) {
    m_importer->importFiles(PhotoImporter::limitSelection(paths));
}

void EntryEditorView::handleCapturedPhoto(const QByteArray& jpeg) {
    m_importer->importCapturedPhoto(jpeg);
}

void EntryEditorView::showPhotoPicker() {
    // The picker may answer after the editor is gone. The guarded pointer is then null and the
    // chosen paths are ignored; a plain this would dangle.
    const QPointer<EntryEditorView> self(this);
    PhotoPicker::present(this, PhotoImporter::maximumSelection, [self](const QStringList& paths) {
        if (self)
            self->importPhotoFiles(paths);
    });
}

// Uses the same guarded pointer as showPhotoPicker(), because the camera sheet reports its picture
// later. The picture then takes the importer's route, so it arrives through appendPhotoFileName()
// like a chosen file.
void EntryEditorView::showCamera() {
    const QPointer<EntryEditorView> self(this);
    auto* camera = new CameraView([self](const QByteArray& jpeg) {
        if (self)
            self->handleCapturedPhoto(jpeg);
    });
    Sheet::present(this, camera, Sheet::Style::fullScreenCover);
}

// Colours the sheet in two steps: one style sheet for whatever can be matched by name or property,
// then icons and painted widgets one by one, since a style sheet does not reach them.
void EntryEditorView::applyTheme() {
    if (!m_themeManager || !m_saveButton)
        return;
    const AppTheme theme = m_themeManager->current();
    const bool dark = theme.isDark();
    const QString background = styleSheetColor(theme.background());
    const QString accent = styleSheetColor(theme.accent());
    const QString accentLight = styleSheetColor(theme.accentLight());
    const QString secondary = styleSheetColor(theme.secondaryText());
    const QString primary = styleSheetColor(theme.primaryText());
    const QString editorFill = styleSheetColor(dark ? withOpacity(Qt::white, 0.06)
                                                    : withOpacity(SystemColors::gray(), 0.1));
    const QString toolbarFill =
        styleSheetColor(dark ? withOpacity(Qt::white, 0.04) : QColor(245, 245, 245));
    const QString buttonFill =
        styleSheetColor(dark ? withOpacity(Qt::white, 0.06) : withOpacity(Qt::white, 0.8));
    const QString disabled = styleSheetColor(withOpacity(theme.secondaryText(), 0.5));
    const QString fieldFill =
        styleSheetColor(dark ? withOpacity(Qt::white, 0.08) : QColor(Qt::white));
    const QString fieldBorder = styleSheetColor(withOpacity(theme.secondaryText(), 0.35));

    // The colours are filled in by position, from %1 for the background to %11 for disabled text,
    // so the arguments and numbers must stay in step. They go into a single arg() call, as chained
    // calls would each fill the lowest number left.
    setStyleSheet(
        QStringLiteral(
            "#entryEditorView, #editorForm, #editorScrollArea, #photoStrip, #photoStripContent,"
            " #navigationBar { background: %1; }"
            "QLabel { color: %5; }"
            "#navigationTitle { color: %5; }"
            "#sectionTitle { color: %4; }"
            "#cancelButton { color: %2; background: transparent; border: none; text-align: left; }"
            "#saveButton { color: %2; background: transparent; border: none; text-align: right; }"
            "#saveButton:disabled { color: %11; }"
            "#editorFrame { background: %6; border-radius: 14px; }"
            "#markdownToolbar { background: %7; border-radius: 8px; }"
            "#markdownToolbarScroll, #markdownToolbarStrip { background: transparent; }"
            "QToolButton[toolbarButton=\"true\"] { color: %4; background: %8; border: none;"
            " border-radius: 5px; }"
            "QToolButton[toolbarButton=\"true\"]:pressed { background: %3; }"
            "QPushButton[capsule=\"true\"] { color: %2; background: %3; border: none;"
            " border-radius: 18px; padding: 8px 14px; }"
            "QPushButton[capsule=\"true\"]:disabled { color: %11; }"
            "#tagChip { background: %3; border-radius: 11px; }"
            "#tagChipText { color: %2; }"
            "#removeTagButton { border: none; background: transparent; }"
            "#tagInput { color: %5; background: %9; border: 1px solid %10; border-radius: 6px;"
            " padding: 5px 8px; }"
            "#addTagButton { color: %2; background: transparent; border: none; padding: 4px 6px; }"
            "#addTagButton:disabled { color: %11; }")
            .arg(background, accent, accentLight, secondary, primary, editorFill, toolbarFill,
                 buttonFill, fieldFill, fieldBorder, disabled));

    // Finds the format buttons and the remove buttons of the tag chips alike. The heading buttons
    // carry no symbol and are skipped; their text takes its colour from the style sheet.
    for (QToolButton* button : findChildren<QToolButton*>()) {
        const QString symbol = button->property("symbol").toString();
        if (symbol.isEmpty())
            continue;
        const QColor color = button->objectName() == QLatin1String("removeTagButton")
                                 ? theme.accent()
                                 : theme.secondaryText();
        button->setIcon(SystemSymbols::icon(symbol, color));
    }
    for (QPushButton* button : {m_pickButton, m_cameraButton})
        button->setIcon(SystemSymbols::icon(button->property("symbol").toString(), theme.accent()));
    // ToolbarDivider has no Q_OBJECT, so it cannot be searched for by type. The cast holds because
    // inside the toolbar only dividers have this name.
    for (QWidget* divider : m_toolbar->findChildren<QWidget*>(QStringLiteral("toolbarDivider")))
        static_cast<ToolbarDivider*>(divider)->setColor(withOpacity(theme.secondaryText(), 0.4));
    m_editor->setTextColor(theme.primaryText());
    m_photoProgress->setColor(theme.secondaryText());
}
