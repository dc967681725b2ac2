#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QListWidget;

// Hands exported files to the user: save a copy elsewhere, open it with the
// desktop's viewer, or show it in its folder. Shown as the content of a sheet.
class ShareSheetView : public QWidget {
    Q_OBJECT
public:
    explicit ShareSheetView(const QStringList& items, QWidget* parent = nullptr);

    // Presents the share sheet for `items` over `presenter`'s window. A newer
    // file replaces the sheet the same presenter has on show: that one is
    // dismissed first.
    static ShareSheetView* present(QWidget* presenter, const QStringList& items);

    QStringList items() const { return m_items; }
    QString selectedItem() const;

    // Copies the selected file to `destination` (replacing a file there);
    // false, with an alert, when it cannot be written.
    bool saveSelected(const QString& destination);

private:
    void chooseSaveDestination();
    void openSelected();
    void revealSelected();
    void showCannotOpen(const QString& title, const QString& message);

    QStringList m_items;
    QListWidget* m_list = nullptr;
    // Who presented the sheet, while it is on show.
    QPointer<QWidget> m_presenter;
};
