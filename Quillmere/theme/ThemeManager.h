#pragma once

#include <QObject>

#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"

// The user's theme and text size, read at start and saved at every set.
class ThemeManager : public QObject {
    Q_OBJECT
public:
    explicit ThemeManager(QObject* parent = nullptr);

    AppTheme current() const { return m_current; }
    FontSizeLevel fontSize() const { return m_fontSize; }

    // Every set saves, also a set to the same value; observers hear of changes only.
    void setCurrent(AppTheme theme);
    void setFontSize(FontSizeLevel level);

    void saveTheme();
    void saveFontSize();

signals:
    void currentChanged();
    void fontSizeChanged();

private:
    AppTheme m_current = AppTheme::claude;
    FontSizeLevel m_fontSize = FontSizeLevel::medium;
};
