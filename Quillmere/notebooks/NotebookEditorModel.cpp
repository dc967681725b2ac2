/*
 * Supplies the editor's choices and holds what the user has entered beside the values the sheet
 * was opened with. Call appear() before reading the fields: it copies the initial values in, and
 * the checks for changes and for saving compare or trim those copies.
 */
#include "notebooks/NotebookEditorModel.h"

// Built once on the first call and shared by reference. The first colour is also the header's
// default selection, so keep the two in step.
const QList<NotebookEditorModel::ColorOption>& NotebookEditorModel::colorOptions() {
    static const QList<ColorOption> options{
        {QStringLiteral("橙色"), QStringLiteral("FF8C00")},
        {QStringLiteral("粉色"), QStringLiteral("FF6B8A")},
        {QStringLiteral("紫色"), QStringLiteral("9B59B6")},
        {QStringLiteral("蓝色"), QStringLiteral("3498DB")},
        {QStringLiteral("绿色"), QStringLiteral("27AE60")},
        {QStringLiteral("红色"), QStringLiteral("E74C3C")},
        {QStringLiteral("青色"), QStringLiteral("1ABC9C")},
        {QStringLiteral("棕色"), QStringLiteral("8B6914")},
    };
    return options;
}

const QStringList& NotebookEditorModel::iconOptions() {
    static const QStringList options{
        QStringLiteral("book.fill"),          QStringLiteral("heart.fill"),
        QStringLiteral("star.fill"),          QStringLiteral("leaf.fill"),
        QStringLiteral("camera.fill"),        QStringLiteral("paintbrush.fill"),
        QStringLiteral("graduationcap.fill"), QStringLiteral("briefcase.fill"),
        QStringLiteral("house.fill"),         QStringLiteral("airplane"),
        QStringLiteral("figure.run"),         QStringLiteral("music.note"),
    };
    return options;
}

// Only the initial values are set; until appear() runs the name is empty and the colour and icon
// are the header's defaults.
NotebookEditorModel::NotebookEditorModel(QString initialName, QString initialColorHex,
                                         QString initialIcon)
    : m_initialName(std::move(initialName)), m_initialColorHex(std::move(initialColorHex)),
      m_initialIcon(std::move(initialIcon)) {}

QString NotebookEditorModel::title() const {
    return isNew() ? QStringLiteral("新笔记本") : QStringLiteral("编辑笔记本");
}

// Calling this again discards whatever was typed or picked since.
void NotebookEditorModel::appear() {
    m_name = m_initialName;
    m_selectedColorHex = m_initialColorHex;
    m_selectedIcon = m_initialIcon;
}

// A tab, "My day", a space and a line break come back without the tab only: the line break isn't
// blank, so it also shields the space before it.
QString NotebookEditorModel::trimmed(const QString& name) {
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isBlank(name[begin]))
        ++begin;
    // Testing against begin stops the scan on an all-blank name, which ends up empty and so can't
    // be saved.
    while (end > begin && isBlank(name[end - 1]))
        --end;
    return name.mid(begin, end - begin);
}
