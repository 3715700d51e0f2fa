/*
 * Reports the end of a system suspend through didWake(), from one of two sources chosen when the
 * monitor is made. If logind is registered on the system bus and the subscription succeeds, its
 * signal is used; otherwise a timer samples two clocks. On that second path each sample goes to
 * the detector, which compares it with the one before, so a baseline must be taken first.
 */
#include "model/WakeMonitor.h"

#include <ctime>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

namespace qelt {
namespace {

std::chrono::nanoseconds readClock(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

constexpr const char* kLogindService = "org.freedesktop.login1";

// logind announces PrepareForSleep(true) before a suspend and
// PrepareForSleep(false) after the resume.
class LogindWakeMonitor final : public WakeMonitor {
    Q_OBJECT

public:
    explicit LogindWakeMonitor(QObject* parent) : WakeMonitor(parent) {}
    bool subscribe() {
        return QDBusConnection::systemBus().connect(
            QString::fromLatin1(kLogindService), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
            SLOT(onPrepareForSleep(bool)));
    }

private Q_SLOTS:
    void onPrepareForSleep(bool goingToSleep) {
        if (!goingToSleep) Q_EMIT didWake();
    }
};

}  // namespace

bool SuspendGapDetector::observe(std::chrono::nanoseconds bootTime, std::chrono::nanoseconds monotonic) {
    // CLOCK_BOOTTIME counts on during a suspend while CLOCK_MONOTONIC stands still, so the gap
    // grows by the time slept: from 5 s to 65 s means 60 s asleep, a wake if the threshold is no
    // more than that.
    const std::chrono::nanoseconds gap = bootTime - monotonic;
    const bool woke = m_lastGap && gap - *m_lastGap >= m_threshold;
    // Stored on every call, so one suspend is reported once, and growth below the threshold does
    // not add up over several samples.
    m_lastGap = gap;
    return woke;
}

ClockReading readSuspendClocks() { return {readClock(CLOCK_BOOTTIME), readClock(CLOCK_MONOTONIC)}; }

ClockGapWakeMonitor::ClockGapWakeMonitor(QObject* parent, std::chrono::milliseconds interval,
                                         std::function<ClockReading()> read)
    : WakeMonitor(parent), m_read(std::move(read)), m_timer(new QTimer(this)) {
    sample();  // the baseline
    connect(m_timer, &QTimer::timeout, this, &ClockGapWakeMonitor::sample);
    m_timer->start(interval);
}

void ClockGapWakeMonitor::sample() {
    const ClockReading reading = m_read();
    if (m_detector.observe(reading.bootTime, reading.monotonic)) Q_EMIT didWake();
}

std::unique_ptr<WakeMonitor> makeSystemWakeMonitor(QObject* parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QString::fromLatin1(kLogindService)).value()) {
        // If subscribe() fails, the unique_ptr destroys this monitor at the end of the block,
        // before the clock-based one is made.
        auto monitor = std::make_unique<LogindWakeMonitor>(parent);
        if (monitor->subscribe()) return monitor;
    }
    return std::make_unique<ClockGapWakeMonitor>(parent);
}

}  // namespace qelt

#include "WakeMonitor.moc"
