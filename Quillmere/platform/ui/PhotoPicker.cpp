/*
 * Builds a file dialog limited to image names, opens it without waiting and returns it at once.
 * The chosen paths arrive later through the filesSelected handler, which trims them to the maximum
 * before passing them on. The dialog deletes itself on close, so the returned pointer is good only
 * until then.
 */
#include "platform/ui/PhotoPicker.h"

#include <QFileDialog>
#include <QPointer>

#include "platform/UserFolders.h"
#include "platform/ui/Alert.h"

namespace PhotoPicker {

QString nameFilter() {
    QStringList patterns;
    for (const char* extension :
         {"jpg", "jpeg", "png", "heic", "heif", "webp", "gif", "bmp", "tif", "tiff"}) {
        const QString lower = QString::fromLatin1(extension);
        // Both spellings are listed, such as *.jpg and *.JPG, because name matching can be
        // case-sensitive.
        patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
    }
    return QStringLiteral("图片 (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QFileDialog* present(QWidget* presenter, int maximum, Handler onPicked) {
    auto* dialog = new QFileDialog(presenter ? presenter->window() : nullptr);
    dialog->setObjectName(QStringLiteral("photoPicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("相册"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(nameFilter());
    dialog->setDirectory(UserFolders::pictures());
    // The presenter can be destroyed while the dialog is still open; the guarded pointer then
    // turns null and neither the alert nor onPicked runs.
    const QPointer<QWidget> owner(presenter);
    QObject::connect(
        dialog, &QFileDialog::filesSelected, dialog,
        [owner, maximum, onPicked](const QStringList& files) {
            if (!owner)
                return;
            const QStringList kept = files.mid(0, maximum);
            if (files.size() > maximum) {
                Alert::present(
                    owner, QStringLiteral("照片太多"),
                    QStringLiteral("一次最多添加 %1 张照片，已保留前 %1 张。").arg(maximum),
                    {{QStringLiteral("好"), Alert::Action::Role::cancel, {}}});
            }
            if (onPicked)
                onPicked(kept);
        });
    dialog->open();
    return dialog;
}

} // namespace PhotoPicker
