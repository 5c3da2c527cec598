/*
 * Gives the POSIX backend a monotonic millisecond clock, a 32-bit tick count that wraps, the wait
 * until a due tick, and the frame log that QUELLORA_FRAME_LOG names.
 */
#include "platform/posix/clock.h"

#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/line_file.h"

namespace quellora::posix {

int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Keeps the low 32 bits, so the count wraps about every 49.7 days.
uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMs()); }

std::optional<timespec> TimeUntilTick(uint32_t dueTick) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t nowNs = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    const uint32_t nowTick = static_cast<uint32_t>(nowNs / 1000000u);
    if (TickReached(nowTick, dueTick)) return std::nullopt;
    // The deadline is the due tick's first nanosecond, so the wait ends while TickCount reads that
    // tick: at 1000.4 ms with due 1003, it waits 2.6 ms.
    const uint64_t deadlineNs = (nowNs / 1000000u + (dueTick - nowTick)) * 1000000u;
    const uint64_t waitNs = deadlineNs - nowNs;
    return timespec{static_cast<time_t>(waitNs / 1000000000u), static_cast<long>(waitNs % 1000000000u)};
}

std::unique_ptr<LineFile> OpenFrameLogOfEnvironment() {
    const char* path = std::getenv("QUELLORA_FRAME_LOG");
    return path && *path ? OpenLineFile(path) : nullptr;
}

}  // namespace quellora::posix
