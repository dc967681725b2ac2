/*
 * Runs one reply: the whole prompt goes through the model first, then each pass samples a token
 * from the latest logits, offers it to the callback and feeds it back to get the next logits. The
 * cache is local to the call, and both phases are timed separately. Whatever ends the run is
 * recorded as the outcome's reason. Cancellation is polled through a function; the second overload
 * wraps a token object as such a poll.
 */
#include "llm/TokenGenerator.h"

#include <algorithm>

#include <QElapsedTimer>

#include "llm/CancellationToken.h"
#include "llm/DecoderModel.h"
#include "llm/Sampler.h"

namespace TokenGenerator {

GenerationOutcome generate(DecoderModel& model, std::span<const int> promptIds,
                           const GenerationParameters& parameters,
                           const std::function<bool(int tokenId)>& onToken,
                           const std::function<bool()>& isCancelled) {
    using Reason = GenerationOutcome::Reason;
    GenerationOutcome outcome;
    outcome.promptTokens = int(promptIds.size());
    // An empty isCancelled means the run cannot be cancelled.
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    const auto fail = [&](const QString& text) {
        outcome.reason = Reason::failed;
        outcome.errorText = text;
        return outcome;
    };
    if (promptIds.empty())
        return fail(QStringLiteral("提示为空"));

    KVCache cache = model.createCache();
    std::vector<float> logits;
    QString error;
    QElapsedTimer timer;
    timer.start();
    if (cancelled()) {
        outcome.reason = Reason::cancelled;
        return outcome;
    }
    // The model asks again between its prompt chunks, so a long prompt stops soon too.
    if (!model.forward(promptIds, cache, logits, DecoderModel::Logits::lastToken, &error,
                       cancelled)) {
        // forward returns false for an error and for a cancel alike, so asking again tells them
        // apart. The callback must keep answering true once it has, or the cancel is reported as a
        // failure.
        if (!cancelled())
            return fail(error);
        outcome.reason = Reason::cancelled;
        return outcome;
    }
    outcome.prefillSeconds = double(timer.nsecsElapsed()) / 1e9;
    timer.restart();

    Sampler sampler(parameters.temperature, parameters.topP, parameters.seed);
    const int contextLength = model.config().maxPositionEmbeddings;
    // Stands unless a break below replaces it, also when maxNewTokens is zero or less and the loop
    // never runs.
    outcome.reason = Reason::tokenLimit;
    while (outcome.generatedTokens < parameters.maxNewTokens) {
        if (cancelled()) {
            outcome.reason = Reason::cancelled;
            break;
        }
        const int token = sampler.sample(logits);
        // Checked before the callback and the count, so a stop token is neither delivered nor
        // counted.
        if (std::find(parameters.stopTokenIds.begin(), parameters.stopTokenIds.end(), token) !=
            parameters.stopTokenIds.end()) {
            outcome.reason = Reason::stopToken;
            break;
        }
        if (cancelled()) {
            outcome.reason = Reason::cancelled;
            break;
        }
        if (!onToken(token)) {
            outcome.reason = Reason::stoppedByCaller;
            break;
        }
        ++outcome.generatedTokens;
        // The last allowed token is not fed back, since its logits would go unused: with
        // maxNewTokens 3, the prompt run is followed by two single-token runs.
        if (outcome.generatedTokens >= parameters.maxNewTokens)
            break;
        // Feeding the token back needs a free position in the cache. The token itself has already
        // been delivered and counted.
        if (cache.length() >= contextLength) {
            outcome.reason = Reason::contextFull;
            break;
        }
        const int next[] = {token};
        if (!model.forward(next, cache, logits, DecoderModel::Logits::lastToken, &error))
            return fail(error);
    }
    outcome.decodeSeconds = double(timer.nsecsElapsed()) / 1e9;
    return outcome;
}

GenerationOutcome generate(DecoderModel& model, std::span<const int> promptIds,
                           const GenerationParameters& parameters,
                           const std::function<bool(int tokenId)>& onToken,
                           const CancellationToken* cancellation) {
    return generate(model, promptIds, parameters, onToken,
                    [cancellation] { return cancellation && cancellation->isCancelled(); });
}

} // namespace TokenGenerator
