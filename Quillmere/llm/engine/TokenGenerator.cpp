/*
 * Turns a prompt into a reply: the session runs the prompt, then a loop samples a token from its
 * logits, hands it to the caller and appends it to get the next logits. One outcome collects the
 * counts, the timings and the reason for ending. The sampler is made afresh for each call, while
 * the session keeps its tokens for the next one.
 */
#include "llm/engine/TokenGenerator.h"

#include <algorithm>

#include <QElapsedTimer>

#include "llm/CancellationToken.h"
#include "llm/engine/LlamaSession.h"
#include "llm/engine/Sampler.h"

namespace TokenGenerator {

GenerationOutcome generate(LlamaSession& session, std::span<const int> promptIds,
                           const GenerationParameters& parameters,
                           const std::function<bool(int tokenId)>& onToken,
                           const std::function<bool()>& isCancelled) {
    using Reason = GenerationOutcome::Reason;
    GenerationOutcome outcome;
    outcome.promptTokens = int(promptIds.size());
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    const auto fail = [&](const QString& text) {
        outcome.reason = Reason::failed;
        outcome.errorText = text;
        return outcome;
    };
    if (cancelled()) {
        outcome.reason = Reason::cancelled;
        return outcome;
    }

    QString error;
    QElapsedTimer timer;
    timer.start();
    const bool started = session.start(promptIds, parameters.maxNewTokens, &error, cancelled);
    outcome.reusedPromptTokens = session.reusedTokens();
    if (!started) {
        // start() leaves the error empty when it was cancelled, so a real engine failure is still
        // reported as one even if a cancel came at the same time.
        if (!cancelled() || !error.isEmpty())
            return fail(error);
        outcome.reason = Reason::cancelled;
        return outcome;
    }
    outcome.prefillSeconds = double(timer.nsecsElapsed()) / 1e9;
    timer.restart();

    Sampler sampler(parameters.temperature, parameters.topP, parameters.seed);
    // Stands unless a break below names another reason. With maxNewTokens 0 the prompt is still
    // run and no token follows.
    outcome.reason = Reason::tokenLimit;
    while (outcome.generatedTokens < parameters.maxNewTokens) {
        if (cancelled()) {
            outcome.reason = Reason::cancelled;
            break;
        }
        const int token = sampler.sample(session.logits());
        // A stop token ends the reply without being handed over, counted or appended.
        if (std::find(parameters.stopTokenIds.begin(), parameters.stopTokenIds.end(), token) !=
            parameters.stopTokenIds.end()) {
            outcome.reason = Reason::stopToken;
            break;
        }
        // Asked again so that a cancel set during sampling keeps this token from the caller.
        if (cancelled()) {
            outcome.reason = Reason::cancelled;
            break;
        }
        if (!onToken(token)) {
            outcome.reason = Reason::stoppedByCaller;
            break;
        }
        ++outcome.generatedTokens;
        // The last token is not appended, as nobody would read its logits: with maxNewTokens 3,
        // three tokens are handed over and two appended.
        if (outcome.generatedTokens >= parameters.maxNewTokens)
            break;
        // The caller already has this token; it is the next one that could not be computed.
        if (session.roomLeft() == 0) {
            outcome.reason = Reason::contextFull;
            break;
        }
        if (!session.append(token, &error))
            return fail(error);
    }
    outcome.decodeSeconds = double(timer.nsecsElapsed()) / 1e9;
    return outcome;
}

GenerationOutcome generate(LlamaSession& session, std::span<const int> promptIds,
                           const GenerationParameters& parameters,
                           const std::function<bool(int tokenId)>& onToken,
                           const CancellationToken* cancellation) {
    return generate(session, promptIds, parameters, onToken,
                    [cancellation] { return cancellation && cancellation->isCancelled(); });
}

} // namespace TokenGenerator
