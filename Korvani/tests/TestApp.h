#pragma once
// The one QApplication of the widget tests (offscreen platform, set by CTest),
// and a helper that runs the event loop until a condition holds.

#include <functional>
#include <utility>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include "Theme/AppStoreIconCache.h"

namespace korvani::test {

// The environment every widget test relies on, set before main() runs when
// missing, so the program behaves the same when started by hand as under
// CTest (which passes the same values).
inline const bool kEnvironmentReady = [] {
    for (const auto& [name, value] : {std::pair{"QT_QPA_PLATFORM", "offscreen"}, std::pair{"KORVANI_ANIMATIONS", "0"},
                                      std::pair{"TZ", "America/Los_Angeles"}, std::pair{"LANG", "en_US.UTF-8"},
                                      std::pair{"LC_ALL", "en_US.UTF-8"}}) {
        if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
    }
    return true;
}();

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "korvani_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* a = new QApplication(argc, argv);
        // Tests never reach the public lookup host: the shared cache asks a
        // closed loopback port unless a test points it at its fake server.
        theme::AppStoreIconCache::shared().setLookupBaseURL(QUrl(QStringLiteral("http://127.0.0.1:9")));
        return a;
    }();
    return *instance;
}

// The shared icon cache goes before the process exits: the application is
// never destroyed here, and a lookup's network thread still running while
// Qt's own statics are torn down at exit crashes the program.
class EndIconLookups final : public ::testing::Environment {
public:
    void TearDown() override {
        if (QCoreApplication::instance() != nullptr) delete &theme::AppStoreIconCache::shared();
    }
};
inline ::testing::Environment* const kEndIconLookups = ::testing::AddGlobalTestEnvironment(new EndIconLookups);

// Saves `widget` as <build>/screenshots/<name>, for a person to look at.
inline void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    // The layouts a text change asked for, as the next turn of the loop would
    // run them: a busy machine may grab before that turn, and a wrapped label
    // would show one line of its text. A height for a width can ask again.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget.grab().save(folder + QStringLiteral("/") + name);
}

// One turn of the event loop, deferred deletions included (views replaced
// from inside a signal go with deleteLater, which plain processEvents()
// outside a running loop leaves pending).
inline void settle() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Processes events until `done()` holds; false when it never did (the limit
// only keeps a broken test from hanging, it measures nothing).
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 15000) {
    app();
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        settle();
    }
    return true;
}

}  // namespace korvani::test
