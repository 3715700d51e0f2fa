#pragma once
// Tells the app that the computer woke from sleep, so it can sync at once.
//
// Two sources: logind's PrepareForSleep(false) on the system bus where there
// is one, else a check every few seconds of how far CLOCK_BOOTTIME (which
// counts suspended time) has moved ahead of CLOCK_MONOTONIC (which does not).
//
// Thread contract: QObjects of the main thread; didWake() is emitted there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>

class QTimer;

namespace qelt {

class WakeMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~WakeMonitor() override = default;

Q_SIGNALS:
    void didWake();
};

// Spots a suspend from two clock readings: the gap between the boot-time and
// the monotonic clock grows by the time spent suspended. Pure, for testing.
class SuspendGapDetector final {
public:
    // A gap growth of at least `threshold` counts as a wake.
    explicit SuspendGapDetector(std::chrono::nanoseconds threshold = std::chrono::seconds(2))
        : m_threshold(threshold) {}
    // Feeds one reading; true when the gap grew by the threshold since the
    // previous reading (the first reading only sets the baseline).
    bool observe(std::chrono::nanoseconds bootTime, std::chrono::nanoseconds monotonic);

private:
    std::chrono::nanoseconds m_threshold;
    std::optional<std::chrono::nanoseconds> m_lastGap;
};

// Reads CLOCK_BOOTTIME and CLOCK_MONOTONIC.
struct ClockReading {
    std::chrono::nanoseconds bootTime;
    std::chrono::nanoseconds monotonic;
};
[[nodiscard]] ClockReading readSuspendClocks();

// The clock-gap monitor: samples `read` every `interval`.
class ClockGapWakeMonitor final : public WakeMonitor {
    Q_OBJECT

public:
    explicit ClockGapWakeMonitor(QObject* parent = nullptr,
                                 std::chrono::milliseconds interval = std::chrono::seconds(5),
                                 std::function<ClockReading()> read = readSuspendClocks);
    // Takes one sample now (the timer calls this).
    void sample();

private:
    std::function<ClockReading()> m_read;
    SuspendGapDetector m_detector;
    QTimer* m_timer;
};

// logind's PrepareForSleep(false) where the system bus answers, else the
// clock-gap monitor.
[[nodiscard]] std::unique_ptr<WakeMonitor> makeSystemWakeMonitor(QObject* parent = nullptr);

}  // namespace qelt
