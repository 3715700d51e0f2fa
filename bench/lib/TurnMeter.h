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
//   meter.longestMs(), meter.countOver50()
//
// With the environment variable QELT_BENCH_TRACE set, every turn over 20 ms
// is printed with its end time since start().

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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
        m_longest = 0;
        m_turns = 0;
        m_over16 = m_over50 = 0;
        m_last = m_started = Clock::now();
        m_beat.start();
    }
    void stop() { m_beat.stop(); }

    // Milliseconds since start().
    [[nodiscard]] double elapsedMs() const { return ms(Clock::now() - m_started); }
    // When the last beat came (milliseconds since start()): the end of the
    // turn before it.
    [[nodiscard]] double lastBeatMs() const { return ms(m_last - m_started); }

    [[nodiscard]] double longestMs() const { return m_longest; }
    // Turns over 16 ms (a missed frame) or over 50 ms.
    [[nodiscard]] long countOver16() const { return m_over16; }
    [[nodiscard]] long countOver50() const { return m_over50; }
    [[nodiscard]] long turns() const { return m_turns; }

private:
    static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

    void beat() {
        const auto now = Clock::now();
        const double gap = ms(now - m_last);
        if (gap > 20 && std::getenv("QELT_BENCH_TRACE"))
            std::printf("    turn of %.1f ms ending at %.0f ms\n", gap, ms(now - m_started));
        // Counted, not kept: a long sync beats millions of times, and growing
        // a list would itself make long turns.
        m_longest = std::max(m_longest, gap);
        m_over16 += gap > 16 ? 1 : 0;
        m_over50 += gap > 50 ? 1 : 0;
        ++m_turns;
        m_last = now;
    }

    QTimer m_beat;
    Clock::time_point m_last = Clock::now();
    Clock::time_point m_started = Clock::now();
    double m_longest = 0;
    long m_turns = 0;
    long m_over16 = 0;
    long m_over50 = 0;
};

}  // namespace qelt::bench
