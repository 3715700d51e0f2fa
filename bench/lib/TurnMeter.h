#pragma once
// How long the UI thread stays away from its event loop. A zero-interval
// timer beats once per event-loop turn; the gap between two beats is the
// time one turn took (the work of that turn plus the loop's own round).
// Header only: for the benchmarks that link Qt.
//
//   TurnMeter meter;
//   meter.start();
//   ... run the event loop ...
//   meter.stop();
//   meter.longestMs(), meter.countOver(50)
//
// With the environment variable QELT_BENCH_TRACE set, every turn over 20 ms
// is printed with its end time since start().

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QObject>
#include <QTimer>

namespace qelt::bench {

class TurnMeter {
public:
    using Clock = std::chrono::steady_clock;

    TurnMeter() {
        m_beat.setInterval(0);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { beat(); });
    }

    void start() {
        m_turns.clear();
        m_last = m_started = Clock::now();
        m_beat.start();
    }
    void stop() { m_beat.stop(); }

    // Milliseconds since start().
    [[nodiscard]] double elapsedMs() const { return ms(Clock::now() - m_started); }
    // When the last beat came (milliseconds since start()): the end of the
    // turn before it.
    [[nodiscard]] double lastBeatMs() const { return ms(m_last - m_started); }

    [[nodiscard]] double longestMs() const {
        double longest = 0;
        for (const double t : m_turns) longest = std::max(longest, t);
        return longest;
    }
    [[nodiscard]] long countOver(double limitMs) const {
        return static_cast<long>(std::count_if(m_turns.begin(), m_turns.end(), [&](double t) { return t > limitMs; }));
    }
    [[nodiscard]] long turns() const { return static_cast<long>(m_turns.size()); }

private:
    static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

    void beat() {
        const auto now = Clock::now();
        const double gap = ms(now - m_last);
        if (gap > 20 && std::getenv("QELT_BENCH_TRACE"))
            std::printf("    turn of %.1f ms ending at %.0f ms\n", gap, ms(now - m_started));
        m_turns.push_back(gap);
        m_last = now;
    }

    QTimer m_beat;
    Clock::time_point m_last = Clock::now();
    Clock::time_point m_started = Clock::now();
    std::vector<double> m_turns;
};

}  // namespace qelt::bench
