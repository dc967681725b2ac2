#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include <QtGlobal>

class AIService;
class ReplyChannel;
class RequestCanceller;

// A streamed request as its caller holds it; AIService::streamChat returns
// it. While the handle holds its request, the request's callbacks reach the
// caller on the thread of the context object it was started with (and only
// while that object lives). Resetting, replacing or destroying the handle
// stops them; the request itself runs on until it ends or a newer one
// replaces it. Move-only: one caller listens to a request.
//
// cancel() cancels this request while the service still runs it. A request
// that has ended, or that a newer request from any caller replaced, is left
// alone, and so is the newer one. The handle reaches the service only through
// the RequestCanceller it was given with the request. A caller that keeps its handle after
// cancelling hears how the request ended: onComplete when its answer had
// begun to stream, nothing when it had not.
class AIRequest {
public:
    AIRequest() = default;
    AIRequest(AIRequest&& other) noexcept;
    AIRequest& operator=(AIRequest&& other) noexcept;
    AIRequest(const AIRequest&) = delete;
    AIRequest& operator=(const AIRequest&) = delete;
    ~AIRequest();

    // Whether the handle holds a request.
    bool isValid() const { return m_link != nullptr; }
    // The service's number for the request (increasing, never 0); 0 when none is held.
    quint64 id() const;

    void cancel() const;
    // Stops listening without cancelling; the handle then holds nothing.
    void reset();

private:
    friend class AIService;
    friend class ReplyChannel;

    // What the handle shares with the deliveries of its request.
    struct Link {
        explicit Link(quint64 requestId) : id(requestId) {}
        const quint64 id;
        std::atomic<bool> listening{true};
        // Set on the caller's side the moment the request is cancelled, so an
        // ending the service reports before the cancel reaches it is not
        // delivered as a failure.
        std::atomic<bool> cancelRequested{false};
    };

    AIRequest(std::shared_ptr<Link> link, RequestCanceller& canceller)
        : m_link(std::move(link)), m_canceller(&canceller) {}

    std::shared_ptr<Link> m_link;
    // The service that runs the request; set whenever m_link is.
    RequestCanceller* m_canceller = nullptr;
};
