#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// How many processors other programs keep busy, measured from the kernel's
// counters between two samples: the busy time of the processors this
// process may run on (time stolen by a hypervisor included) less this
// process's own. Threads that wait for each other after every step of a
// model run well only on processors nobody else wants, so the engine sizes
// its threads by what is left.
class BusyProcessors {
public:
    using Clock = std::chrono::steady_clock;

    BusyProcessors();

    // Processors busy with other work since the previous sample that is at
    // least `minimumInterval` old; nullopt (and no new sample) before that,
    // or when the counters cannot be read.
    std::optional<double> othersBusy(std::chrono::milliseconds minimumInterval);

    // The counters, in clock ticks: the allowed processors' busy time, and
    // this process's. Public for tests.
    struct Sample {
        Clock::time_point time;
        int64_t allBusyTicks = 0;
        int64_t ownTicks = 0;
        bool valid = false;
    };
    static Sample read();
    // Processors busy with other work between two samples.
    static double othersBusyBetween(const Sample& earlier, const Sample& later);

private:
    Sample m_last;
};
