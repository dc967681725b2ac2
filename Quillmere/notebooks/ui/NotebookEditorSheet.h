#pragma once

#include <functional>

#include <QWidget>

#include "notebooks/NotebookEditorModel.h"

class Notebook;
class NotebookTile;
class PaintedButton;
class QLabel;
class QLineEdit;
class SymbolButton;

// The sheet in which a notebook is named and given a colour and an icon,
// with a live preview of its tile. It touches no store: 保存 hands the
// trimmed name, the colour and the icon to onSave, then closes the sheet;
// when onSave reports that nothing was saved the sheet stays open as it is.
// Its colours are the system's, not the theme's.
class NotebookEditorSheet : public QWidget {
    Q_OBJECT
    // Read by the sheet: a click beside it does not throw a typed name away.
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges)
public:
    // Returns whether the notebook was saved.
    using SaveAction =
        std::function<bool(const QString& name, const QString& colorHex, const QString& icon)>;

    NotebookEditorSheet(const QString& initialName, const QString& initialColorHex,
                        const QString& initialIcon, SaveAction onSave, QWidget* parent = nullptr);

    const NotebookEditorModel& model() const { return m_model; }
    bool hasUnsavedChanges() const;

    // How both notebook screens present it: empty, "FF8C00" and "book.fill"
    // for a new notebook; the notebook's own values to edit one (onSave then
    // gets that notebook, or none when it went away meanwhile).
    static void presentForNew(QWidget* presenter, SaveAction onSave);
    using UpdateAction = std::function<bool(Notebook* notebook, const QString& name,
                                            const QString& colorHex, const QString& icon)>;
    static void presentForEditing(QWidget* presenter, Notebook* notebook, UpdateAction onSave);
    // The "确认删除" alert both notebook screens show before deleting one.
    static void presentDeleteAlert(QWidget* presenter, std::function<void()> onDelete,
                                   std::function<void()> onCancel);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeNavigationBar();
    QWidget* makePreview();
    QWidget* makeColorSection();
    QWidget* makeIconSection();
    QWidget* makeSection(const QString& title, QWidget* grid);
    void chooseColor(const QString& hex);
    void chooseIcon(const QString& icon);
    void save();
    void cancel();
    void refresh();

    NotebookEditorModel m_model;
    SaveAction m_onSave;
    SymbolButton* m_saveButton = nullptr;
    QLineEdit* m_nameField = nullptr;
    NotebookTile* m_previewTile = nullptr;
    QLabel* m_previewName = nullptr;
    QList<PaintedButton*> m_cells;
};
