#pragma once

#include "platform/style/Spring.h"

class QWidget;

// Parts of a screen that come and go.
namespace SectionFade {

// Shows or hides `section` fading inside `spring`; a section already on its
// way there keeps going, one on its way back turns round. While its parent is
// off screen the section changes at once.
void setShown(QWidget* section, bool shown, Spring spring);

} // namespace SectionFade
