#pragma once

#include <functional>

#include <QStringList>

class QFileDialog;
class QWidget;

// The photo picker: a file dialog over the window for images, several at a
// time. At most `maximum` are handed on; when more were chosen the first ones
// are kept and an alert says so. Never blocks.
namespace PhotoPicker {

using Handler = std::function<void(const QStringList& paths)>;

QFileDialog* present(QWidget* presenter, int maximum, Handler onPicked);
// The dialog's name filter: the photo formats we can read.
QString nameFilter();

} // namespace PhotoPicker
