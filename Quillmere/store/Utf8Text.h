#pragma once

#include <QByteArrayView>
#include <QString>

// Stored UTF-8 as text, exactly: QString::fromUtf8 drops a leading U+FEFF
// (it reads it as a byte order mark), which would change what was written.
inline QString utf8Text(QByteArrayView bytes) {
    static constexpr QByteArrayView kFeff("\xEF\xBB\xBF");
    if (!bytes.startsWith(kFeff))
        return QString::fromUtf8(bytes);
    QString text;
    while (bytes.startsWith(kFeff)) {
        text += QChar(0xFEFF);
        bytes = bytes.sliced(kFeff.size());
    }
    return text + QString::fromUtf8(bytes);
}
