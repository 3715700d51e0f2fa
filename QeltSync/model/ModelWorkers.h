#pragma once
// What the app model's source files share and nothing else sees: the
// threads the model starts, and small warehouse helpers.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QMetaObject>

#include "model/AppModel.h"
#include "warehouse/Warehouse.h"

namespace qelt {

// Threads the model starts, and the one guarded way their results come back
// to the main thread: a result is posted only while the model lives, under
// the same lock its destructor takes, so nothing is ever posted to a model
// being destroyed. The destructor waits for the threads (none of them waits
// on the main thread, nor on the user: the model's destructor first ends
// every wait for an unlock prompt's answer), so none outlives what it uses;
// a thread run as `Wait::bounded` holds everything it uses itself (shared),
// so the wait for it ends at a limit and it may finish after the model.
class ModelWorkers final : public std::enable_shared_from_this<ModelWorkers> {
public:
    enum class Wait { always, bounded };

    explicit ModelWorkers(AppModel* model) : m_model(model) {}

    void run(std::function<void()> work, Wait wait = Wait::always) {
        {
            std::lock_guard lock(m_mutex);
            ++counter(wait);
        }
        std::thread([self = shared_from_this(), work = std::move(work), wait]() mutable {
            try {
                work();
            } catch (...) {
                // Each work item reports its own failures; nothing may escape a thread.
            }
            // What the work holds (an engine, the warehouse) goes before the
            // thread counts as done: the destructor's wait must cover it, or
            // it would be torn down after the model, even during exit.
            try {
                work = nullptr;
            } catch (...) {
                // A destructor that throws has nowhere to report to here.
            }
            std::lock_guard lock(self->m_mutex);
            --self->counter(wait);
            self->m_idle.notify_all();
        }).detach();
    }

    // Runs `work` on a thread, then `end` on the model's thread however the
    // work ended, given what it threw (null when it returned): what waits
    // for the end (a sync turn) must not wait for good when the work fails
    // past its own handling.
    void runThen(std::function<void()> work, std::function<void(std::exception_ptr)> end) {
        run([this, work = std::move(work), end = std::move(end)] {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            post([end, error] { end(error); });
        });
    }

    // Runs `fn` on the model's thread, unless the model is gone by then.
    void post(std::function<void()> fn) {
        std::lock_guard lock(m_mutex);
        if (m_model) QMetaObject::invokeMethod(m_model, std::move(fn), Qt::QueuedConnection);
    }

    // Nothing is posted from now on; waits for every thread, for a bounded
    // one at most until `boundedLimit` has passed.
    void shutdown(std::chrono::milliseconds boundedLimit) {
        std::unique_lock lock(m_mutex);
        m_model = nullptr;
        m_idle.wait_for(lock, boundedLimit, [this] { return m_running == 0 && m_runningBounded == 0; });
        m_idle.wait(lock, [this] { return m_running == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    AppModel* m_model;  // read and changed only with m_mutex held
    int& counter(Wait wait) { return wait == Wait::always ? m_running : m_runningBounded; }

    // Read and changed only with m_mutex held.
    int m_running = 0;
    int m_runningBounded = 0;
};

// Model-private helpers.
inline constexpr const char* kEllipsis = "\u2026";

inline std::optional<std::string> settingOrNone(Warehouse& warehouse, const std::string& key) {
    try {
        return warehouse.setting(key);
    } catch (...) {
        return std::nullopt;
    }
}

inline void setSettingIgnoringFailure(Warehouse& warehouse, const std::string& key, const std::string& value) {
    try {
        warehouse.setSetting(key, value);
    } catch (...) {
        // The in-memory value stands; the next change writes it again.
    }
}

}  // namespace qelt
