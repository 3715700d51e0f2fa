#pragma once
// The one way work leaves the UI thread. `work` runs on Qt's thread pool;
// `apply` then runs on the UI thread with what it returned or threw, unless
// `context` was destroyed meanwhile: the watcher is the context's child, so
// it goes with it and the answer is dropped (a move-only answer, such as a
// key's text, is destroyed unread). The pool is drained when the application
// object goes, so no work outlives the program's objects.
//
// A view that may ask again before the answer arrives keeps a `LatestAnswer`
// per kind of question and applies only the newest one.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

namespace korvani::shared {

// The value `work` returned, or what it threw.
template <class R>
struct WorkResult {
    std::optional<R> value;
    std::exception_ptr error;
};

class LatestAnswer {
public:
    // A ticket for a new question; earlier tickets stop being the latest.
    [[nodiscard]] quint64 next() { return ++m_latest; }
    [[nodiscard]] bool isLatest(quint64 ticket) const { return ticket == m_latest; }

private:
    quint64 m_latest = 0;
};

template <class Work, class Apply>
void runOffUIThread(QObject* context, Work work, Apply apply) {
    using R = std::decay_t<std::invoke_result_t<Work&>>;
    using Watcher = QFutureWatcher<WorkResult<R>>;
    auto* watcher = new Watcher(context);
    QObject::connect(watcher, &Watcher::finished, context, [watcher, apply = std::move(apply)]() mutable {
        watcher->deleteLater();
        apply(watcher->future().takeResult());
    });
    watcher->setFuture(QtConcurrent::run([work = std::move(work)]() mutable {
        WorkResult<R> result;
        try {
            result.value.emplace(work());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    }));
}

}  // namespace korvani::shared
