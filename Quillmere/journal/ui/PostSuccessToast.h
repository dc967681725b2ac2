#pragma once

#include <QWidget>

#include "theme/AppTheme.h"

class QVariantAnimation;
class SpringAnimation;

// The "已记录" capsule shown at the top of the journal after an entry is
// posted. It springs in (a fade while growing from 0.8 of its size) and fades
// out. Taps go through to what lies below.
class PostSuccessToast : public QWidget {
    Q_OBJECT
public:
    explicit PostSuccessToast(QWidget* parent = nullptr);

    void setTheme(const AppTheme& theme);
    // Shown while `shown` is true; a change animates.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    // Ends a running animation at its end state.
    void finishAnimations();

    QSize sizeHint() const override;

    // Room around the capsule for its shadow.
    static constexpr int shadowRoom = 14;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppTheme m_theme;
    bool m_shown = false;
    double m_opacity = 0;
    double m_scale = 0.8;
    SpringAnimation* m_appear;
    QVariantAnimation* m_fade;
};
