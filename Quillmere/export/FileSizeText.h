#pragma once

#include <QString>

// A file's size as the share sheet writes it under the file's name, in the
// one scheme Chinese desktops use: "512 字节" below a kilobyte, then KB, MB
// and GB of 1024 each, with one decimal while the number is under ten
// ("1.5 KB", "20 KB", "3.4 MB"). Never KiB, whatever the locale.
namespace FileSizeText {

QString format(qint64 bytes);

} // namespace FileSizeText
