/*
 * Builds the notebook form and keeps it in step with an editor model that holds the name, colour
 * and icon. Input goes one way: a typed name or a tapped cell changes the model, then refresh()
 * brings the save button, the preview and the cells up to date from it. The cells keep no
 * selection of their own but ask the model while painting. Saving hands the model's values to the
 * callback, whose answer decides whether the sheet closes.
 */
#include "notebooks/ui/NotebookEditorSheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "notebooks/ui/NotebookTile.h"
#include "platform/Haptics.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/SubmitShortcut.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "platform/ui/painted/WrappingLabel.h"
#include "theme/HexColor.h"

namespace {

// The system's own colours in light appearance: the sheet does not follow
// the app theme.

constexpr int kHorizontalPadding = 16;
// Shared by the colour and the icon grid.
constexpr int kGridColumnSpacing = 8;
constexpr int kGridRowSpacing = 10;

} // namespace

NotebookEditorSheet::NotebookEditorSheet(const QString& initialName, const QString& initialColorHex,
                                         const QString& initialIcon, SaveAction onSave,
                                         QWidget* parent)
    : QWidget(parent), m_model(initialName, initialColorHex, initialIcon),
      m_onSave(std::move(onSave)) {
    setObjectName(QStringLiteral("notebookEditorSheet"));
    // The content appears with the sheet: the fields take the initial values.
    m_model.appear();

    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(24);
    content->addWidget(makePreview());

    m_nameField = new QLineEdit(this);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setPlaceholderText(QStringLiteral("笔记本名称"));
    m_nameField->setFont(Fonts::font(TextStyle::body));
    // The text is set before textChanged is connected. The other way round, an initial name would
    // run refresh() while m_saveButton is still null, as the navigation bar is made further down.
    m_nameField->setText(m_model.name());
    m_nameField->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid %1;"
                       " border-radius: 5px; padding: 5px 7px; }")
            .arg(Painting::cssColor(SystemColors::sheetSeparator(false))));
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model.setName(text);
        refresh();
    });
    auto* field = new QHBoxLayout;
    field->setContentsMargins(kHorizontalPadding, 0, kHorizontalPadding, 0);
    field->addWidget(m_nameField);
    content->addLayout(field);

    content->addWidget(makeColorSection());
    content->addWidget(makeIconSection());
    content->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Made after the content but placed above it. The title is read from the model here once and
    // is not touched by refresh().
    layout->addWidget(makeNavigationBar());
    layout->addLayout(content, 1);
    // Ctrl+Enter saves (save() refuses a blank name).
    SubmitShortcut::install(this, [this] { save(); });
    // The first refresh has to come last, because it uses the save button, the preview and the
    // cells without checking that they exist.
    refresh();
}

QWidget* NotebookEditorSheet::makeNavigationBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    // paintEvent() draws the separator for exactly this height; change both together.
    bar->setFixedHeight(56);

    auto* cancel = new SymbolButton(QString(), bar);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setText(QStringLiteral("取消"));
    cancel->setTextFont(Fonts::font(TextStyle::body));
    cancel->setColor(SystemColors::blue(false));
    connect(cancel, &SymbolButton::clicked, this, &NotebookEditorSheet::cancel);

    m_saveButton = new SymbolButton(QString(), bar);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setText(QStringLiteral("保存"));
    m_saveButton->setTextFont(Fonts::system(Fonts::pixelSize(TextStyle::body), QFont::DemiBold));
    m_saveButton->setColor(SystemColors::blue(false));
    // Seen while refresh() keeps the button disabled because the model cannot be saved.
    m_saveButton->setDisabledColor(SystemColors::tertiaryLabel(false));
    connect(m_saveButton, &SymbolButton::clicked, this, &NotebookEditorSheet::save);

    auto* title = new QLabel(m_model.title(), bar);
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Fonts::font(TextStyle::headline));
    title->setStyleSheet(
        QStringLiteral("color: %1;").arg(Painting::cssColor(SystemColors::label(false))));

    Layouts::navigationBar(bar, cancel, title, m_saveButton, 12, 12);
    return bar;
}

QWidget* NotebookEditorSheet::makePreview() {
    auto* preview = new QWidget(this);
    auto* layout = new QVBoxLayout(preview);
    layout->setContentsMargins(kHorizontalPadding, 20, kHorizontalPadding, 0);
    layout->setSpacing(8);
    m_previewTile = new NotebookTile(72, 16, 40, preview);
    m_previewTile->setObjectName(QStringLiteral("previewTile"));
    layout->addWidget(m_previewTile, 0, Qt::AlignHCenter);
    // A long name wraps inside the sheet instead of widening it.
    m_previewName = new WrappingLabel(preview);
    m_previewName->setObjectName(QStringLiteral("previewName"));
    // The name is user input: as plain text, one with angle brackets shows as typed instead of
    // being read as rich text.
    m_previewName->setTextFormat(Qt::PlainText);
    m_previewName->setAlignment(Qt::AlignCenter);
    m_previewName->setFont(Fonts::font(TextStyle::headline));
    m_previewName->setStyleSheet(
        QStringLiteral("color: %1;").arg(Painting::cssColor(SystemColors::label(false))));
    layout->addWidget(m_previewName);
    return preview;
}

// Wraps a grid under its heading. The grid arrives without a parent and is handed to the section
// here, which then owns it and deletes it with itself.
QWidget* NotebookEditorSheet::makeSection(const QString& title, QWidget* grid) {
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(kHorizontalPadding, 0, kHorizontalPadding, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(title, section);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Fonts::font(TextStyle::subheadline));
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(Painting::cssColor(SystemColors::secondaryLabel(false))));
    layout->addWidget(label);
    grid->setParent(section);
    layout->addWidget(grid);
    return section;
}

QWidget* NotebookEditorSheet::makeColorSection() {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(kGridColumnSpacing);
    layout->setVerticalSpacing(kGridRowSpacing);
    const QList<NotebookEditorModel::ColorOption>& options = NotebookEditorModel::colorOptions();
    for (int i = 0; i < options.size(); ++i) {
        // Copied for the two lambdas below, which run long after this loop has ended.
        const QString hex = options[i].hex;
        auto* swatch = new PaintedButton(
            QSize(32, 32),
            [this, hex](QPainter& painter, const QRectF& area, const PaintedButton&) {
                const QRectF disc(area.center() - QPointF(16, 16), QSizeF(32, 32));
                painter.setPen(Qt::NoPen);
                painter.setBrush(colorFromHex(hex));
                painter.drawEllipse(disc);
                // Asked again at each paint, so a new choice needs no more than an update of the
                // cells. The hex strings must match exactly: an initial colour that equals none of
                // the options leaves the swatches without a check mark.
                if (m_model.selectedColorHex() == hex) {
                    const int side =
                        SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::caption));
                    // Dividing by 2.0 keeps the half pixel: a side of 11 is moved by 5.5, where
                    // integer division would give 5 and sit off centre.
                    painter.drawPixmap(
                        disc.center() - QPointF(side / 2.0, side / 2.0),
                        SystemSymbols::pixmap(QStringLiteral("checkmark"), Qt::white, side,
                                              painter.device()->devicePixelRatioF(), 1.4));
                }
            },
            grid);
        swatch->setObjectName(QStringLiteral("colorSwatch_") + hex);
        swatch->setToolTip(options[i].name);
        connect(swatch, &PaintedButton::clicked, this, [this, hex] { chooseColor(hex); });
        // One row holds all the colours; the equal stretch spreads the columns evenly over the
        // width.
        layout->addWidget(swatch, 0, i, Qt::AlignCenter);
        layout->setColumnStretch(i, 1);
        layout->setColumnMinimumWidth(i, 10);
        // Colour and icon cells share this list so that refresh() can repaint them together.
        m_cells << swatch;
    }
    return makeSection(QStringLiteral("选择颜色"), grid);
}

QWidget* NotebookEditorSheet::makeIconSection() {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(kGridColumnSpacing);
    layout->setVerticalSpacing(kGridRowSpacing);
    const QStringList& icons = NotebookEditorModel::iconOptions();
    constexpr int kColumns = 6;
    for (int i = 0; i < icons.size(); ++i) {
        const QString icon = icons[i];
        auto* cell = new PaintedButton(
            QSize(44, 44),
            [this, icon](QPainter& painter, const QRectF& area, const PaintedButton&) {
                const QRectF frame(area.center() - QPointF(22, 22), QSizeF(44, 44));
                // The highlight is a faint tint of the chosen colour, so icon cells have to be
                // repainted after a colour change as well as after an icon change.
                if (m_model.selectedIcon() == icon) {
                    QPainterPath shape;
                    shape.addRoundedRect(frame, 8, 8);
                    painter.fillPath(shape, Painting::withOpacity(
                                                colorFromHex(m_model.selectedColorHex()), 0.2));
                }
                const int side =
                    SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::title3));
                painter.drawPixmap(frame.center() - QPointF(side / 2.0, side / 2.0),
                                   SystemSymbols::pixmap(icon, SystemColors::label(false), side,
                                                         painter.device()->devicePixelRatioF()));
            },
            grid);
        cell->setObjectName(QStringLiteral("iconCell_") + icon);
        connect(cell, &PaintedButton::clicked, this, [this, icon] { chooseIcon(icon); });
        // Fills the rows from left to right, six to a row: icon 8 goes to row 1, column 2, both
        // counted from 0.
        layout->addWidget(cell, i / kColumns, i % kColumns, Qt::AlignCenter);
        layout->setColumnStretch(i % kColumns, 1);
        layout->setColumnMinimumWidth(i % kColumns, 10);
        m_cells << cell;
    }
    return makeSection(QStringLiteral("选择图标"), grid);
}

// The model changes before refresh(), which reads the new colour back from it for the preview and
// the cells.
void NotebookEditorSheet::chooseColor(const QString& hex) {
    m_model.setSelectedColorHex(hex);
    Haptics::selectionChanged();
    refresh();
}

void NotebookEditorSheet::chooseIcon(const QString& icon) {
    m_model.setSelectedIcon(icon);
    Haptics::selectionChanged();
    refresh();
}

// Reached from the button and from the keyboard shortcut. A disabled button stops only the first
// way, so the model is asked here again.
void NotebookEditorSheet::save() {
    if (!m_model.canSave())
        return;
    // A failed save keeps the sheet open with what was typed.
    if (m_onSave &&
        !m_onSave(m_model.nameToSave(), m_model.selectedColorHex(), m_model.selectedIcon()))
        return;
    // Comes after the callback has accepted the values, so neither the closing nor the success
    // haptic can follow a refused save. Without a callback the sheet simply closes.
    Sheet::dismiss(this);
    Haptics::notificationOccurred(Haptics::NotificationType::success);
}

bool NotebookEditorSheet::hasUnsavedChanges() const {
    return m_model.hasChanges();
}

// Goes straight to dismissal without calling the save callback, so what was typed reaches nobody.
void NotebookEditorSheet::cancel() {
    Sheet::dismiss(this);
}

// The one place where the model is carried over to the widgets. It does not write to the name
// field, so typing cannot trigger itself again and the cursor stays put.
void NotebookEditorSheet::refresh() {
    m_saveButton->setEnabled(m_model.canSave());
    m_previewTile->setColor(colorFromHex(m_model.selectedColorHex()));
    m_previewTile->setSymbol(m_model.selectedIcon());
    m_previewName->setText(m_model.name());
    // Hidden while empty, so that the layout keeps no blank line under the tile.
    m_previewName->setVisible(!m_model.name().isEmpty());
    // std::as_const stops the loop from detaching, and so copying, the shared Qt list.
    for (PaintedButton* cell : std::as_const(m_cells))
        cell->update();
}

void NotebookEditorSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), SystemColors::background(false));
    // The half-pixel line runs from 55.5 to 56, the lower edge of the navigation bar with its
    // fixed height of 56.
    painter.fillRect(QRectF(0, 55.5, width(), 0.5), SystemColors::sheetSeparator(false));
}
