#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The state and rules of the notebook editor sheet: the name being typed,
// the chosen colour and icon, the title and when 保存 is allowed.
class NotebookEditorModel {
public:
    struct ColorOption {
        QString name; // not shown
        QString hex;  // the swatch's identity
    };

    static const QList<ColorOption>& colorOptions();
    static const QStringList& iconOptions();

    NotebookEditorModel(QString initialName, QString initialColorHex, QString initialIcon);

    // "新笔记本" for a new notebook, else "编辑笔记本"; follows the initial
    // name, not the field.
    QString title() const;
    bool isNew() const { return m_initialName.isEmpty(); }

    QString name() const { return m_name; }
    QString selectedColorHex() const { return m_selectedColorHex; }
    QString selectedIcon() const { return m_selectedIcon; }
    void setName(const QString& name) { m_name = name; }
    void setSelectedColorHex(const QString& hex) { m_selectedColorHex = hex; }
    void setSelectedIcon(const QString& icon) { m_selectedIcon = icon; }

    // The sheet's content appeared: the fields take the initial values.
    void appear();

    // Spaces and tabs go from both ends; line breaks stay.
    static QString trimmed(const QString& name);
    bool canSave() const { return !trimmed(m_name).isEmpty(); }
    QString nameToSave() const { return trimmed(m_name); }
    // Anything differs from the values the sheet opened with.
    bool hasChanges() const {
        return m_name != m_initialName || m_selectedColorHex != m_initialColorHex ||
               m_selectedIcon != m_initialIcon;
    }

private:
    QString m_initialName;
    QString m_initialColorHex;
    QString m_initialIcon;
    QString m_name;
    QString m_selectedColorHex = QStringLiteral("FF8C00");
    QString m_selectedIcon = QStringLiteral("book.fill");
};
