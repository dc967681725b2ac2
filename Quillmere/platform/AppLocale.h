#pragma once

#include <QLocale>

// The app speaks only Simplified Chinese, so every text a locale formats
// (relative times, month and weekday names, numbers) is Chinese too,
// whatever the system's locale: an English system would otherwise give
// "1 year, 11 months" beside Chinese words. So are the texts Qt writes
// itself: standard buttons, file dialogs, the edit menu of text fields.
class AppLocale {
public:
    static QLocale chinese();
    // Makes it the default locale of every QLocale() and every widget, and
    // loads Qt's own Chinese texts into the running application.
    static void install();

private:
    static void installQtTranslations();
};
