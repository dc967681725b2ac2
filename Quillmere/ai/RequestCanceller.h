#pragma once

#include <QtGlobal>

// What a request's handle (AIRequest) reaches to cancel its own request: the
// service that runs it, which outlives every handle it gives out. The handle
// needs nothing else of the service.
class RequestCanceller {
public:
    // Cancels request `id` if it is still the running one; a request that
    // has ended or that a newer one replaced is left alone. Any thread.
    virtual void cancelRequest(quint64 id) = 0;

protected:
    RequestCanceller() = default;
    RequestCanceller(const RequestCanceller&) = default;
    RequestCanceller& operator=(const RequestCanceller&) = default;
    ~RequestCanceller() = default;
};
