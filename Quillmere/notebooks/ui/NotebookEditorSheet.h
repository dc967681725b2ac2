#pragma once

#include <functional>

#include <QWidget>

#include "notebooks/NotebookEditorModel.h"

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
