/*
 * Keeps the chosen model's id and a load state, and reports attempts to load a chosen model or to
 * generate as failed. Public calls change both fields through the two private setters, which
 * signal real changes only. The id is also stored in the user defaults, from where the constructor
 * restores it at the first use of shared().
 */
#include "LocalMLXService.h"

#include <QTimer>

#include "platform/UserDefaults.h"

namespace {
const QString kModelIdKey = QStringLiteral("mlx_model_id");
}

QString LocalMLXService::modelNotLoadedDescription() {
    return QStringLiteral("本地模型未加载，请先下载并加载模型");
}

LocalMLXService& LocalMLXService::shared() {
    static LocalMLXService* service = new LocalMLXService(); // lives as long as the process
    return *service;
}

LocalMLXService::LocalMLXService()
    : m_currentModelID(UserDefaults::standard().string(kModelIdKey).value_or(QString())) {}

void LocalMLXService::setCurrentModelID(const QString& id) {
    if (id == m_currentModelID)
        return;
    m_currentModelID = id;
    emit currentModelIDChanged();
}

void LocalMLXService::setModelState(const ModelState& state) {
    // Two failed loads in a row produce equal states, so only the first emits a signal.
    if (state == m_modelState)
        return;
    m_modelState = state;
    emit modelStateChanged();
}

// The on-device runtime is not part of this build yet: nothing can be loaded.
void LocalMLXService::downloadModel(const QString& id) {
    setCurrentModelID(id);
    UserDefaults::standard().set(id, kModelIdKey);
    setModelState(ModelState::failed(modelNotLoadedDescription()));
}

void LocalMLXService::loadModel() {
    // Without a chosen id this is not an error: the state goes back to notDownloaded.
    if (m_currentModelID.isEmpty()) {
        setModelState(ModelState{});
        return;
    }
    setModelState(ModelState::failed(modelNotLoadedDescription()));
}

void LocalMLXService::deleteModel(const QString& id) {
    if (id != m_currentModelID)
        return;
    setCurrentModelID(QString());
    setModelState(ModelState{});
    UserDefaults::standard().removeObject(kModelIdKey);
}

void LocalMLXService::generate(const QList<ChatMessage>& messages, const QString& systemPrompt,
                               TokenHandler onToken, FinishHandler onFinished,
                               std::shared_ptr<CancellationToken> cancellation) {
    Q_UNUSED(messages);
    Q_UNUSED(systemPrompt);
    Q_UNUSED(onToken);
    Q_UNUSED(cancellation);
    // Deferred to the event loop so that onFinished never runs before generate() has returned; it
    // must hold a callable.
    QTimer::singleShot(0, this, [onFinished = std::move(onFinished)] {
        onFinished(GenerationResult{GenerationResult::failed, modelNotLoadedDescription()});
    });
}
