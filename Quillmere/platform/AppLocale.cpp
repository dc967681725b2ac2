/*
 * Makes Simplified Chinese the default locale and loads Qt's own translations to match, so that
 * Qt's built-in texts appear in Chinese too.
 */
#include "platform/AppLocale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/Log.h"

QLocale AppLocale::chinese() {
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

void AppLocale::install() {
    QLocale::setDefault(chinese());
    installQtTranslations();
}

// Qt's translations come with the system (Debian's qt6-translations-l10n).
void AppLocale::installQtTranslations() {
    QCoreApplication* app = QCoreApplication::instance();
    const QString name = QStringLiteral("qtTranslations");
    // The named child marks the translations as installed, so repeated calls add no second
    // translator. Without an application object, only the default locale is set.
    if (!app || app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* translator = new QTranslator(app);
    translator->setObjectName(name);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(chinese(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        Log::printError(QStringLiteral("找不到 Qt 的中文翻译（%1 中的 qtbase_zh_CN.qm），"
                                       "系统对话框将显示英文。")
                            .arg(folder));
        // Left in place, the failed translator would be found by the check above and block a later
        // attempt.
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}
