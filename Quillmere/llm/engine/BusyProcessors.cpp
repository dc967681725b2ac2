/*
 * Estimates how many processors other programs occupy, from tick counters in /proc. read() pairs
 * the busy ticks of the allowed processors with this process's own, and othersBusyBetween() turns
 * the growth between two such samples into a processor count. othersBusy() keeps the last good
 * sample as the baseline for the next call; the constructor takes the first one.
 */
#include "llm/engine/BusyProcessors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sched.h>
#include <unistd.h>

namespace {

// The "cpuN" lines of /proc/stat for the processors this process may run
// on: user nice system idle iowait irq softirq steal ...
bool readAllBusy(int64_t* busy) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    std::FILE* file = std::fopen("/proc/stat", "r");
    if (!file)
        return false;
    char line[512];
    int64_t total = 0;
    int processors = 0;
    while (std::fgets(line, sizeof line, file)) {
        int cpu = -1;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                  steal = 0;
        // Five conversions are the processor number and the first four counters; later ones that
        // are absent stay zero. Lines of other kinds match fewer and are skipped.
        if (std::sscanf(line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice,
                        &system, &idle, &iowait, &irq, &softirq, &steal) < 5)
            continue;
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
            continue;
        // idle and iowait are left out, as the processor does no work in either.
        total += user + nice + system + irq + softirq + steal;
        ++processors;
    }
    std::fclose(file);
    *busy = total;
    return processors > 0;
}

// Fields 14 and 15 of /proc/self/stat (utime, stime), after the command name
// in parentheses, which may itself hold spaces or parentheses.
bool readOwn(int64_t* ticks) {
    std::FILE* file = std::fopen("/proc/self/stat", "r");
    if (!file)
        return false;
    char buffer[1024];
    const size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[length] = '\0';
    // The last parenthesis is the one that closes the name: for "7 (a) b) S" the parsing starts at
    // " S".
    const char* end = std::strrchr(buffer, ')');
    if (!end)
        return false;
    unsigned long long user = 0, system = 0;
    // After ")": state, then fields 4..13, then utime and stime.
    if (std::sscanf(end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        return false;
    *ticks = int64_t(user + system);
    return true;
}

} // namespace

BusyProcessors::BusyProcessors() : m_last(read()) {}

BusyProcessors::Sample BusyProcessors::read() {
    Sample sample;
    sample.time = Clock::now();
    sample.valid = readAllBusy(&sample.allBusyTicks) && readOwn(&sample.ownTicks);
    return sample;
}

double BusyProcessors::othersBusyBetween(const Sample& earlier, const Sample& later) {
    const double seconds = std::chrono::duration<double>(later.time - earlier.time).count();
    static const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    if (!earlier.valid || !later.valid || seconds <= 0 || ticksPerSecond <= 0)
        return 0;
    // For example, at 100 ticks per second, 150 busy ticks of which 50 are our own over half a
    // second leave 100 / 100 / 0.5 = 2 processors.
    const int64_t others =
        (later.allBusyTicks - earlier.allBusyTicks) - (later.ownTicks - earlier.ownTicks);
    // The two counters are read one after the other, so the difference can come out slightly
    // negative.
    return std::max(0.0, double(others) / ticksPerSecond / seconds);
}

std::optional<double> BusyProcessors::othersBusy(std::chrono::milliseconds minimumInterval) {
    const Clock::time_point now = Clock::now();
    if (m_last.valid && now - m_last.time < minimumInterval)
        return std::nullopt;
    const Sample sample = read();
    // A failed read leaves m_last alone, so the next good sample is measured over the longer span
    // since it.
    if (!sample.valid)
        return std::nullopt;
    const Sample earlier = std::exchange(m_last, sample);
    // Without a valid baseline this sample only becomes one; the next call can measure from it.
    if (!earlier.valid)
        return std::nullopt;
    return othersBusyBetween(earlier, sample);
}
