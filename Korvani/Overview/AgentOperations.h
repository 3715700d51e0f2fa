#pragma once
// The agent operations the Overview calls, as replaceable functions (the
// real library by default; widget tests pass fakes), and the way they run:
// on a thread of their own, never on the UI thread, their result handed back
// to the UI thread only while the view that asked still exists.

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "AgentConfig/AgentConfiguration.h"

struct AgentOperations {
    std::function<korvani::AgentDetections()> detectAgents;
    std::function<std::string()> addToCursor;
    std::function<std::string()> addToVSCode;
    std::function<std::string()> addToClaudeDesktop;
    std::function<std::string()> addToClaudeCode;

    // The agent configuration library with its default options.
    [[nodiscard]] static AgentOperations system();
};

namespace korvani {

// The value `work` returned, or what it threw.
template <class R>
struct WorkResult {
    std::optional<R> value;
    std::exception_ptr error;
};

// Runs `work` on a detached thread (detection can wait many seconds on a
// shell command; a view that goes away must not wait for it) and then
// `apply` on the UI thread, unless `context` was destroyed meanwhile.
template <class R>
void runOffUIThread(QObject* context, std::function<R()> work, std::function<void(WorkResult<R>)> apply) {
    QPointer<QObject> guard(context);
    std::thread([work = std::move(work), apply = std::move(apply), guard = std::move(guard)]() mutable {
        WorkResult<R> result;
        try {
            if (!work) throw std::runtime_error("no operation");
            result.value = work();
        } catch (...) {
            result.error = std::current_exception();
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;  // the app is shutting down: nobody to tell
        QMetaObject::invokeMethod(
            app,
            [guard = std::move(guard), apply = std::move(apply), result = std::move(result)]() mutable {
                if (guard) apply(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace korvani
