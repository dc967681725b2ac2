/*
 * Builds the section for the on-device models and keeps it in step with the service. The
 * constructor creates the status card and the catalogue rows once, with their controls already in
 * place; from then on refresh() only switches visibility, text and colour, called by the service's
 * two signals. The rows for models outside the catalogue are different: rescanDisk() throws them
 * away and builds them anew. Clicks go to download(), load() or remove(), which hand the work to
 * the service. The service may be null, and the section then shows a default state.
 */
#include "ai/ui/LocalModelSection.h"

#include <functional>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ai/AISettings.h"
#include "ai/LocalMLXService.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "platform/ui/painted/WrappingLabel.h"

namespace {

using namespace LocalModelPresentation;

// The text format is fixed to plain because names, descriptions and state texts come from outside:
// QLabel would otherwise guess, and could render a text with tags as rich text. The transparent
// background lets the tint of the card show through.
QLabel* sectionLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(styleSheetColor(color)));
    return label;
}

QFont mediumSubheadline() {
    return Fonts::system(Fonts::pixelSize(TextStyle::subheadline), QFont::Medium);
}

// The platform's small bordered button: a light tint of its colour behind
// text in that colour.
QPushButton* makeBorderedButton(const QString& title, const QColor& tint, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(Fonts::font(TextStyle::caption));
    button->setCursor(Qt::PointingHandCursor);
    // Pressing doubles the strength of the tint behind the text, from 0.15 to 0.3 opacity; the
    // text colour stays the same.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 7px;"
                       " padding: 3px 10px; }"
                       "QPushButton:pressed { background: %3; }")
            .arg(styleSheetColor(tint), styleSheetColor(withOpacity(tint, 0.15)),
                 styleSheetColor(withOpacity(tint, 0.3))));
    return button;
}

// A catalogue row. The chosen model's row offers 删除 in its context menu and
// through a trash button that shows while the pointer is over it: the
// desktop's form of a trailing swipe action.
class ModelRowWidget : public QWidget {
public:
    explicit ModelRowWidget(QWidget* parent) : QWidget(parent) {}

    std::function<void()> onDelete;
    QWidget* deleteButton = nullptr;

protected:
    void enterEvent(QEnterEvent* event) override {
        QWidget::enterEvent(event);
        // Both are needed: onDelete is empty while the row offers no deletion, and the button then
        // stays hidden under the pointer.
        if (onDelete && deleteButton)
            deleteButton->show();
    }
    void leaveEvent(QEvent* event) override {
        QWidget::leaveEvent(event);
        // Hides without asking for onDelete, since the offer may have been withdrawn while the
        // pointer was inside.
        if (deleteButton)
            deleteButton->hide();
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!onDelete)
            return;
        QMenu menu(this);
        QAction* remove =
            menu.addAction(SystemSymbols::icon(QStringLiteral("trash"), SystemColors::red(false)),
                           QStringLiteral("删除"));
        // exec() runs an event loop of its own, so a service signal can reach refresh() while the
        // menu is open, and offerDelete() may then empty onDelete. Calling an empty std::function
        // throws, hence the second check.
        if (menu.exec(event->globalPos()) == remove && onDelete)
            onDelete();
    }
};

// The trash button of a row, shown while the pointer is over it.
SymbolButton* makeDeleteButton(QWidget* row, bool dark) {
    auto* remove = new SymbolButton(QStringLiteral("trash"), row);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setToolTip(QStringLiteral("删除"));
    remove->setColor(SystemColors::red(dark));
    remove->setSymbolPointSize(Fonts::pixelSize(TextStyle::subheadline));
    // Its room stays when hidden, so the row does not shift under the pointer.
    QSizePolicy policy = remove->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    remove->setSizePolicy(policy);
    // Starts hidden; enterEvent() shows it, or offerDelete() if the pointer is already over the
    // row.
    remove->hide();
    return remove;
}

} // namespace

// Builds from top to bottom: header, status card, catalogue, then the list of other models. The
// theme's colours are read here and in the make functions, so a section keeps the theme it was
// created with.
LocalModelSection::LocalModelSection(AISettings* aiSettings, AppTheme theme,
                                     LocalMLXService* mlxService, QWidget* parent)
    : QWidget(parent), m_aiSettings(aiSettings), m_theme(theme), m_service(mlxService) {
    setObjectName(QStringLiteral("localModelSection"));
    const bool dark = theme.isDark();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* header = sectionLabel(QStringLiteral("本地模型"), mediumSubheadline(),
                                SystemColors::secondaryLabel(dark), this);
    header->setObjectName(QStringLiteral("localModelHeader"));
    layout->addWidget(header);
    m_statusCard = makeStatusCard();
    layout->addWidget(m_statusCard);

    auto* catalogue = new QVBoxLayout;
    catalogue->setSpacing(8);
    catalogue->addWidget(sectionLabel(QStringLiteral("可用模型"), Fonts::font(TextStyle::caption),
                                      SystemColors::secondaryLabel(dark), this));
    // Catalogue rows live as long as the section. m_rows must hold only rows made with catalogue
    // set to true, because refresh() uses their four state controls without a null check.
    for (const LocalModelInfo& model : availableModels()) {
        Row row = makeRow(model, true);
        catalogue->addWidget(row.widget);
        m_rows.append(row);
    }
    layout->addLayout(catalogue);

    m_otherList = new QVBoxLayout;
    m_otherList->setSpacing(8);
    // The caption is the first item of m_otherList, and rescanDisk() appends its rows after it, so
    // it stays on top however often they are rebuilt.
    m_otherCaption =
        sectionLabel(QStringLiteral("其他已下载的模型"), Fonts::font(TextStyle::caption),
                     SystemColors::secondaryLabel(dark), this);
    m_otherCaption->setObjectName(QStringLiteral("otherModelsCaption"));
    m_otherList->addWidget(m_otherCaption);
    layout->addLayout(m_otherList);

    if (m_service) {
        connect(m_service, &LocalMLXService::modelStateChanged, this, &LocalModelSection::refresh);
        connect(m_service, &LocalMLXService::currentModelIDChanged, this,
                &LocalModelSection::refresh);
    }
    // Must come last: it writes to the status card, the caption and the rows, so they all have to
    // exist. It also does the first look at the disk, which fills the list of other models.
    refresh();
}

QWidget* LocalModelSection::makeStatusCard() {
    const bool dark = m_theme.isDark();
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("statusCard"));
    // Has the style sheet's background painted on this plain container widget. The selector by
    // object name in the rule below keeps the tint and the rounded corners on the card itself
    // instead of passing them on to its children.
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#statusCard { background: %1; border-radius: 10px; }")
                            .arg(styleSheetColor(withOpacity(m_theme.accent(), 0.08))));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    m_stateIcon = new QLabel(card);
    m_stateIcon->setObjectName(QStringLiteral("stateIcon"));
    line->addWidget(m_stateIcon);
    // A long model id wraps inside the card instead of widening the page.
    m_modelName = new WrappingLabel(card);
    m_modelName->setFont(mediumSubheadline());
    m_modelName->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                   .arg(styleSheetColor(SystemColors::label(dark))));
    m_modelName->setObjectName(QStringLiteral("statusModelName"));
    line->addWidget(m_modelName, 1);
    // The empty text and the invalid colour are only placeholders: refresh() sets both from the
    // state before the constructor returns.
    m_stateText = sectionLabel(QString(), Fonts::font(TextStyle::caption), QColor(), card);
    m_stateText->setObjectName(QStringLiteral("stateText"));
    line->addWidget(m_stateText);
    column->addLayout(line);

    m_progressBar = new QProgressBar(card);
    m_progressBar->setObjectName(QStringLiteral("downloadProgress"));
    // A thousand steps let the bar move more finely than whole percents; refresh() scales the
    // service's 0 to 1 progress to this range.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(4);
    m_progressBar->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 2px; }")
            .arg(styleSheetColor(withOpacity(SystemColors::gray(), 0.25)),
                 styleSheetColor(m_theme.accent())));
    column->addWidget(m_progressBar);
    m_progressText = sectionLabel(QString(), Fonts::font(TextStyle::caption2),
                                  SystemColors::secondaryLabel(dark), card);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    column->addWidget(m_progressText);
    // An error may name a long model id or address: it wraps inside it.
    m_errorText = new WrappingLabel(card);
    m_errorText->setFont(Fonts::font(TextStyle::caption2));
    m_errorText->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                   .arg(styleSheetColor(SystemColors::red(dark))));
    m_errorText->setObjectName(QStringLiteral("errorText"));
    column->addWidget(m_errorText);
    return card;
}

// Creates the widgets of one row and returns pointers to them. A catalogue row gets all its
// possible controls side by side, and refresh() later shows the one that fits. With catalogue set
// to false the row has only the delete button, and its other control pointers stay null, so such a
// row belongs in m_otherRows and not in m_rows.
LocalModelSection::Row LocalModelSection::makeRow(const LocalModelInfo& model, bool catalogue) {
    const bool dark = m_theme.isDark();
    Row row;
    row.id = model.id;
    auto* widget = new ModelRowWidget(this);
    widget->setObjectName(QStringLiteral("modelRow_") + model.id);
    widget->setProperty("modelID", model.id);
    row.widget = widget;

    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = sectionLabel(model.name, mediumSubheadline(), SystemColors::label(dark), widget);
    name->setObjectName(QStringLiteral("modelName"));
    texts->addWidget(name);
    auto* description = sectionLabel(model.description, Fonts::font(TextStyle::caption),
                                     SystemColors::secondaryLabel(dark), widget);
    description->setObjectName(QStringLiteral("modelDescription"));
    texts->addWidget(description);
    line->addLayout(texts);
    line->addStretch(1);
    auto* size = sectionLabel(model.size, Fonts::font(TextStyle::caption),
                              SystemColors::secondaryLabel(dark), widget);
    size->setObjectName(QStringLiteral("modelSize"));
    line->addWidget(size);

    // The lambdas below capture this copy. The model reference may not outlive the call:
    // rescanDisk() passes a local variable.
    const QString id = model.id;
    // A model outside the catalogue only offers to be deleted.
    if (!catalogue) {
        row.deleteButton = makeDeleteButton(widget, dark);
        // Row stores its controls as plain QWidget pointers, so the cast brings back the type that
        // has the clicked signal. It holds because makeDeleteButton() created the button.
        connect(static_cast<SymbolButton*>(row.deleteButton), &SymbolButton::clicked, this,
                [this, id] { this->remove(id); });
        line->addWidget(row.deleteButton);
        widget->deleteButton = row.deleteButton;
        return row;
    }
    auto* download = makeBorderedButton(QStringLiteral("下载"), m_theme.accent(), widget);
    download->setObjectName(QStringLiteral("downloadButton"));
    // The local button hides the method of the same name, so the call has to be written with
    // this->. The same goes for remove further down.
    connect(download, &QPushButton::clicked, this, [this, id] { this->download(id); });
    line->addWidget(download);
    row.downloadButton = download;

    auto* loadButton = makeBorderedButton(QStringLiteral("加载"), SystemColors::blue(dark), widget);
    loadButton->setObjectName(QStringLiteral("loadButton"));
    // No id is passed on: loadModel() takes none, so the service decides which model is loaded,
    // whichever row the button sits in.
    connect(loadButton, &QPushButton::clicked, this, &LocalModelSection::load);
    line->addWidget(loadButton);
    row.loadButton = loadButton;

    auto* mark = new QLabel(widget);
    mark->setObjectName(QStringLiteral("loadedMark"));
    const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::body));
    mark->setPixmap(SystemSymbols::pixmap(QStringLiteral("checkmark.circle.fill"),
                                          SystemColors::green(dark), side, devicePixelRatioF()));
    line->addWidget(mark);
    row.loadedMark = mark;

    auto* spinner = new ProgressView(widget);
    spinner->setObjectName(QStringLiteral("downloadSpinner"));
    spinner->setScale(0.8);
    line->addWidget(spinner);
    row.spinner = spinner;

    auto* remove = makeDeleteButton(widget, dark);
    connect(remove, &SymbolButton::clicked, this, [this, id] { this->remove(id); });
    line->addWidget(remove);
    row.deleteButton = remove;
    // The same button is known in two places: the row widget shows and hides it as the pointer
    // comes and goes, and offerDelete() reaches it through Row.
    widget->deleteButton = remove;
    return row;
}

QColor LocalModelSection::colorFor(StateColor color) const {
    const bool dark = m_theme.isDark();
    switch (color) {
    case StateColor::secondary:
        return SystemColors::secondaryLabel(dark);
    case StateColor::accent:
        return m_theme.accent();
    case StateColor::green:
        return SystemColors::green(dark);
    case StateColor::red:
        return SystemColors::red(dark);
    }
    // Reached only by a value outside the enumerators. Without a default case above, a compiler
    // can warn when a new StateColor is not handled.
    return SystemColors::secondaryLabel(dark);
}

void LocalModelSection::download(const QString& id) {
    // The model setting names the chosen model even if the download fails.
    m_aiSettings->setModel(id);
    if (m_service)
        m_service->downloadModel(id);
}

void LocalModelSection::load() {
    if (m_service)
        m_service->loadModel();
}

void LocalModelSection::remove(const QString& id) {
    if (m_service)
        m_service->deleteModel(id);
    // Deleting another model than the current one changes no state.
    rescanDisk();
    // rescanDisk() has just rebuilt the other rows without a delete action; refresh() gives it to
    // them and works out the catalogue rows' offers from the new m_modelsOnDisk. It would not have
    // looked at the disk by itself, as neither the state nor the current model need have changed.
    refresh();
}

void LocalModelSection::rescanDisk() {
    const ModelFolders folders = LocalMLXService::modelFolders();
    m_modelsOnDisk = folders.modelsOnDisk();
    // m_otherRows is emptied before the widgets are deleted, so it does not hold rows whose widget
    // is gone. Deleting a widget also takes it out of m_otherList.
    for (const Row& row : std::exchange(m_otherRows, {}))
        delete row.widget;
    const QStringList others = otherModelsOnDisk(m_modelsOnDisk);
    for (const QString& id : others) {
        // These models have no catalogue entry to describe them, so the name is derived from the
        // id, the size is measured from the folder, and the id itself fills the last field.
        const LocalModelInfo model{id, modelDisplayName(id), sizeOnDiskText(folders.sizeOnDisk(id)),
                                   id};
        Row row = makeRow(model, false);
        m_otherList->addWidget(row.widget);
        m_otherRows.append(row);
    }
    m_otherCaption->setVisible(!others.isEmpty());
}

// Turns both ways of deleting on or off together, as the context menu and the hover button each
// depend on onDelete. The cast relies on makeRow() having made the widget.
void LocalModelSection::offerDelete(const Row& row, bool offered) {
    auto* widget = static_cast<ModelRowWidget*>(row.widget);
    widget->setProperty("offersDelete", offered);
    if (offered) {
        const QString id = row.id;
        widget->onDelete = [this, id] { remove(id); };
        // No enter event comes for a pointer that is already inside, so without this the button
        // would stay hidden until the pointer left the row and came back.
        if (widget->underMouse())
            row.deleteButton->show();
    } else {
        widget->onDelete = nullptr;
        row.deleteButton->hide();
    }
}

// A focused button that hides hands focus on to the next field in the chain:
// below the last row that is the model name, its text selected, so the next
// key typed would replace the model. The row keeps focus instead.
void LocalModelSection::keepFocusInRow(const Row& row, RowControl control) {
    // With no focused widget this is null and matches neither button. Other rows are left alone
    // too, since the comparison is with this row's own buttons.
    const QWidget* focused = QApplication::focusWidget();
    const bool hides = (focused == row.downloadButton && control != RowControl::download) ||
                       (focused == row.loadButton && control != RowControl::load);
    if (hides)
        row.widget->setFocus(Qt::OtherFocusReason);
}

// Brings everything shown in line with the service. It can be called at any time and as often as
// needed, because it reads the current state afresh and does not rely on which signal led here.
void LocalModelSection::refresh() {
    const QString current = m_service ? m_service->currentModelID() : QString();
    const LocalMLXService::ModelState state =
        m_service ? m_service->modelState() : LocalMLXService::ModelState{};
    // Folders come and go as downloads start and end, not with their progress.
    if (!m_scanned || state.kind != m_scannedKind || current != m_scannedCurrent) {
        // m_scanned forces the first look: the initial notDownloaded and empty id could equal the
        // service's real state, and the scan would be skipped. Later, a download going from 10 to
        // 11 percent keeps its kind and id, so the disk is left alone.
        m_scanned = true;
        m_scannedKind = state.kind;
        m_scannedCurrent = current;
        rescanDisk();
    }

    m_statusCard->setVisible(showsStatusCard(current));
    const QColor color = colorFor(stateColor(state));
    const int iconSide = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::body));
    m_stateIcon->setPixmap(
        SystemSymbols::pixmap(stateIcon(state), color, iconSide, devicePixelRatioF()));
    // A pixmap does not tell which symbol it shows, so the name is kept beside it as a property.
    m_stateIcon->setProperty("symbol", stateIcon(state));
    m_modelName->setText(modelDisplayName(current));
    m_stateText->setText(stateText(state));
    m_stateText->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(styleSheetColor(color)));
    const std::optional<int> percent = progressPercent(state);
    m_progressBar->setVisible(percent.has_value());
    // Clamped first, so a progress outside 0 to 1 stays within the bar's range: 0.375 gives 375,
    // and 1.2 gives 1000.
    m_progressBar->setValue(int(qBound(0.0, state.progress, 1.0) * 1000));
    m_progressText->setVisible(percent.has_value());
    m_progressText->setText(progressText(state));
    const std::optional<QString> error = errorText(state);
    m_errorText->setVisible(error.has_value());
    m_errorText->setText(error.value_or(QString()));

    for (Row& row : m_rows) {
        const RowControl control = rowControl(row.id, current, state);
        // Has to run before the setVisible() calls: once a focused button is hidden, Qt has
        // already moved the focus on. If 下载 has the focus and the control becomes the spinner, the
        // row takes the focus first.
        keepFocusInRow(row, control);
        // rowControl() gives a single value, so at most one of these four is visible.
        row.downloadButton->setVisible(control == RowControl::download);
        row.loadedMark->setVisible(control == RowControl::loadedMark);
        row.spinner->setVisible(control == RowControl::spinner);
        row.loadButton->setVisible(control == RowControl::load);
        offerDelete(row, rowOffersDelete(row.id, current, m_modelsOnDisk.contains(row.id)));
    }
    // These rows exist only because a folder was found on disk, so deletion is offered without a
    // condition.
    for (const Row& row : m_otherRows)
        offerDelete(row, true);
}
