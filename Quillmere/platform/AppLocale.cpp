#include "platform/AppLocale.h"

QLocale AppLocale::chinese() {
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

void AppLocale::install() {
    QLocale::setDefault(chinese());
}
