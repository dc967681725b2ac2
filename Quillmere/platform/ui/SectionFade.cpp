/*
 * Fades a section through a temporary opacity effect. The state lives on the section itself: the
 * animation is a named child that carries its target as a property, and the effect holds the
 * current opacity. A later call finds both there and can continue or reverse the fade.
 */
#include "platform/ui/SectionFade.h"

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace SectionFade {

void setShown(QWidget* section, bool shown, Spring spring) {
    auto* running = section->findChild<SpringAnimation*>(QStringLiteral("sectionFade"),
                                                         Qt::FindDirectChildrenOnly);
    if (running && running->state() == QAbstractAnimation::Running &&
        running->property("shown").toBool() == shown)
        return; // already on its way there
    // Deleting a running animation does not emit finished, so the old handler cannot apply its
    // outdated target.
    delete running;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(section->graphicsEffect());
    const QWidget* parent = section->parentWidget();
    if (!parent || !parent->isVisible()) {
        // Off screen there is nothing to animate.
        section->setGraphicsEffect(nullptr);
        section->setVisible(shown);
        return;
    }
    // A section that is fading out is not hidden yet, so only the absence of an effect shows that
    // it is at rest.
    if (shown == !section->isHidden() && !effect)
        return;
    const double from = effect ? effect->opacity() : (shown ? 0.0 : 1.0);
    if (!effect) {
        effect = new QGraphicsOpacityEffect(section);
        section->setGraphicsEffect(effect);
    }
    effect->setOpacity(from);
    // Needed for fading out too: the section stays visible until the finished handler hides it.
    section->setVisible(true);
    auto* fade = new SpringAnimation(spring, section);
    fade->setObjectName(QStringLiteral("sectionFade"));
    fade->setProperty("shown", shown);
    QObject::connect(fade, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) {
                         // A spring can overshoot its target, while an opacity must stay between 0
                         // and 1.
                         effect->setOpacity(std::clamp(value.toDouble(), 0.0, 1.0));
                     });
    QObject::connect(fade, &QVariantAnimation::finished, section, [section, shown, fade] {
        section->setGraphicsEffect(nullptr);
        section->setVisible(shown);
        // The animation is still emitting finished here, so it must not be deleted directly.
        fade->deleteLater();
    });
    fade->animateTo(from, shown ? 1.0 : 0.0);
}

} // namespace SectionFade
