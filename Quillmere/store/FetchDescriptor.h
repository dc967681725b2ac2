#pragma once

#include <functional>

#include <QtGlobal>

// What to fetch of one model type: an optional filter, an optional order
// ("comes before"; ties keep the store's order) and an optional limit.
template <class T> struct FetchDescriptor {
    std::function<bool(const T&)> predicate;
    std::function<bool(const T&, const T&)> sortBy;
    qsizetype fetchLimit = -1;
};

enum class SortOrder { Forward, Reverse };

// An order by one property, read through its getter.
template <class T, class V>
std::function<bool(const T&, const T&)> sortBy(V (T::*getter)() const,
                                               SortOrder order = SortOrder::Forward) {
    if (order == SortOrder::Forward)
        return [getter](const T& a, const T& b) { return (a.*getter)() < (b.*getter)(); };
    return [getter](const T& a, const T& b) { return (b.*getter)() < (a.*getter)(); };
}
