#pragma once
// The one source of "now". Everything that reads the current time takes a
// Clock, so day windows and timestamps are testable with a fixed date.

#include <chrono>
#include <memory>

namespace qelt {

class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still until moved; for tests.
class FixedClock final : public Clock {
public:
    explicit FixedClock(TimePoint t) : m_now(t) {}
    [[nodiscard]] TimePoint now() const override { return m_now; }
    void set(TimePoint t) { m_now = t; }
    void advance(std::chrono::seconds d) { m_now += d; }

private:
    TimePoint m_now;
};

// The process-wide real clock, for callers that take no clock of their own.
inline std::shared_ptr<const Clock> systemClock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace qelt
