// Wakes a consumer when work arrives, at most once per burst: after a call the notifier stays
// quiet until the consumer has drained its source and re-armed it.
#pragma once

#include <functional>

namespace cc {

class ITemporalNotifier {
public:
    virtual ~ITemporalNotifier() = default;

    // Replace the listener only while the notifier is quiet (before the first rearm, or inside
    // the listener before rearming): a wake-up reads it without a lock.
    virtual void setListener(std::function<void()> listener) = 0;
    // The consumer has drained its source: allow the next call, and make it at once when more
    // work came in meanwhile.
    virtual void rearm() = 0;
    virtual void disable() = 0;
};

}  // namespace cc
