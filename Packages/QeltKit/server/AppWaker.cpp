// Waking the desktop app after a sync request was queued: the app picks the
// request up at its next poll pass, or at once when this start launches it.

#include "base/FirstFailure.h"
#include "core/QeltPaths.h"
#include "platform/Process.h"
#include "server/QeltMCPRuntime.h"

namespace qelt {
namespace {

constexpr const char* kAppExecutable = "Korvani";
// Asks the app to start without showing its window (a running app ignores
// a second start and keeps its own state).

class DesktopAppWaker final : public AppWaker {
public:
    // The request is queued either way and the app finds it when it runs:
    // a failed start is only worth a line in the log.
    void wakeApp() noexcept override {
        FirstFailure failure;
        failure.attempt([] {
            const auto app = locate();
            if (!app) return;  // no app installed: nothing to wake, not an error
            spawnDetached(*app, {std::string(QeltPaths::backgroundLaunchFlag)});
        });
        failure.log("qelt-mcp: could not start the desktop app");
    }

private:
    static std::optional<std::filesystem::path> locate() {
        // The install tree keeps qelt-mcp beside the Korvani executable.
        const auto self = currentExecutablePath();
        if (!self.empty()) {
            const auto beside = self.parent_path() / kAppExecutable;
            if (isExecutableFile(beside)) return beside;
        }
        return findExecutableOnPath(kAppExecutable);
    }
};

}  // namespace

std::shared_ptr<AppWaker> makeDesktopAppWaker() { return std::make_shared<DesktopAppWaker>(); }

}  // namespace qelt
