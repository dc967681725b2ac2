/*
 * Answers account status requests from one process-wide test answer, or with noAccount when none
 * is set, and hands the result over through the event loop.
 */
#include "platform/CKContainer.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
std::optional<CKContainer::Answer>& testAnswer() {
    static std::optional<CKContainer::Answer> answer;
    return answer;
}
} // namespace

CKContainer::CKContainer(QString identifier) : m_identifier(std::move(identifier)) {}

QString CKContainer::defaultIdentifier() {
    return QStringLiteral("iCloud.") + QStringLiteral(QUILLMERE_BUNDLE_ID);
}

void CKContainer::accountStatus(Completion completion) const {
    // The answer is fixed at the call, so a test that changes it before the timer fires affects
    // only later requests.
    const Answer answer =
        testAnswer().value_or(Answer{static_cast<int>(CKAccountStatus::noAccount), QString()});
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [completion = std::move(completion), answer] {
                           if (!completion)
                               return;
                           // A status wins over the error text when an Answer carries both.
                           if (answer.status)
                               completion(answer.status, QString());
                           else
                               completion(std::nullopt, answer.error);
                       });
}

void CKContainer::setAnswerForTesting(std::optional<Answer> answer) {
    testAnswer() = std::move(answer);
}
