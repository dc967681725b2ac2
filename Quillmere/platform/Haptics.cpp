/*
 * Turns each haptic call into a text event for the one process-wide recorder; with no recorder
 * set, the event is dropped.
 */
#include "platform/Haptics.h"

namespace Haptics {

namespace {
Recorder& recorder() {
    static Recorder instance;
    return instance;
}

void record(const QString& event) {
    if (recorder())
        recorder()(event);
}
} // namespace

void impactOccurred(ImpactStyle style) {
    // Indexed by the enum's value, so the order must match ImpactStyle: medium is 1 and gives
    // "impact:medium".
    static const char* const names[] = {"light", "medium", "heavy", "soft", "rigid"};
    record(QStringLiteral("impact:") + QLatin1String(names[int(style)]));
}

void selectionChanged() {
    record(QStringLiteral("selection"));
}

void notificationOccurred(NotificationType type) {
    static const char* const names[] = {"success", "warning", "error"};
    record(QStringLiteral("notification:") + QLatin1String(names[int(type)]));
}

void setRecorder(Recorder recorder) {
    Haptics::recorder() = std::move(recorder);
}

} // namespace Haptics
