/*
 * Puts together the feedback mail and the texts for a device that cannot send one. compose()
 * gathers the device, system, version and time and passes them to body(); the address comes from
 * recipient(), which cannotSendMessage() shows as well.
 */
#include "settings/FeedbackMail.h"

#include "platform/Device.h"
#include "platform/LocaleDates.h"

namespace FeedbackMail {

QString recipient() {
    return QStringLiteral(QUILLMERE_FEEDBACK_EMAIL);
}

QString subject() {
    return QStringLiteral("Quillmere 用户反馈");
}

QString appVersion(const QString& buildVersion) {
    return buildVersion.isEmpty() ? QStringLiteral("1.0") : buildVersion;
}

QString timeText(const QDateTime& moment, const QLocale& locale) {
    // The date must come from local time: 20:00 UTC on the 4th is already the 5th at UTC+8.
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           LocaleDates::shortTime(moment, locale);
}

QString body(const QString& deviceModel, const QString& systemVersion, const QString& appVersion,
             const QString& time) {
    return QStringLiteral("\n\n\n---\n设备: ") + deviceModel + QStringLiteral("\niOS: ") +
           systemVersion + QStringLiteral("\nApp: Quillmere v") + appVersion +
           QStringLiteral("\n时间: ") + time;
}

MailComposer::Mail compose(const QDateTime& now, const QLocale& locale) {
    // Trimmed so that an empty name or version leaves no stray space at either end.
    const QString system =
        (Device::systemName() + QLatin1Char(' ') + Device::systemVersion()).trimmed();
    return {{recipient()},
            subject(),
            body(Device::modelName(), system, appVersion(), timeText(now, locale))};
}

QString cannotSendTitle() {
    return QStringLiteral("无法发送邮件");
}

QString cannotSendMessage() {
    return QStringLiteral("请先在系统设置中配置邮箱账户，或手动发送反馈到 ") + recipient();
}

} // namespace FeedbackMail
