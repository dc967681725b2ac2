#pragma once

#include <functional>

#include <QString>

// Haptic feedback. A desktop has no haptic engine, so the calls do nothing
// there; tests can watch them through a recorder.
namespace Haptics {

enum class ImpactStyle { light, medium, heavy, soft, rigid };
enum class NotificationType { success, warning, error };

void impactOccurred(ImpactStyle style);
void selectionChanged();
void notificationOccurred(NotificationType type);

// Receives "impact:light", "selection", "notification:success" and so on.
using Recorder = std::function<void(const QString& event)>;
void setRecorder(Recorder recorder);

} // namespace Haptics
