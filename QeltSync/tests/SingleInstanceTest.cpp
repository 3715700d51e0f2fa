// One app per user when starts race: two processes started together over a
// socket file left by an instance that died; exactly one becomes the app
// and keeps running, the other hands over and exits. And the private
// fallback folder where no runtime folder is set. And the hand-over socket
// against a local program that opens connections and sends nothing, and
// against a cleaner of the runtime folder that removes its file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "SyncHarness.h"
#include "model/SingleInstance.h"
#include "support/ScopedEnv.h"
#include "support/TempWarehouse.h"

namespace qelt::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildEnv = "QELT_INSTANCE_CHILD_SOCKET";
constexpr const char* kHolderEnv = "QELT_INSTANCE_HOLDER_SOCKET";

// A socket file with nobody listening, as a killed instance leaves it.
void leaveStaleSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

pid_t startChild(const std::filesystem::path& socket, const char* env = kChildEnv,
                 const char* filter = "--gtest_filter=SingleInstanceRace.ChildClaims") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(env, socket.c_str(), 1);
        ::execl("/proc/self/exe", "instance-child", filter, nullptr);
        ::_exit(127);
    }
    return pid;
}

// A connection that sends nothing, as any program of the user may open;
// -1 when the socket takes none.
int connectIdle(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the app has closed its end (end of file or a reset).
bool closedByApp(int fd) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void closeAll(std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
    fds.clear();
}

// Not a test of its own: the body of each racing process (does nothing
// unless started by the race below). The app's part: claim, then run.
TEST(SingleInstanceRace, ChildClaims) {
    const char* socket = std::getenv(kChildEnv);
    if (socket == nullptr) return;
    int argc = 1;
    char name[] = "instance-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(socket));
    const SingleInstance::Role role = instance.claim({QStringLiteral("--background")});
    if (role != SingleInstance::Role::primary) std::_Exit(role == SingleInstance::Role::handedOff ? 10 : 11);
    app.exec();  // until killed
}

TEST(SingleInstanceRace, TwoStartsOverAStaleSocketLeaveExactlyOneApp) {
    const auto dir = makeUniqueTempDir("qelt-instance-race");
    const auto socket = dir / "korvani.instance";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(socket);
        leaveStaleSocket(socket);
        const pid_t a = startChild(socket);
        const pid_t b = startChild(socket);
        // The one that is not the app ends once it has handed over.
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
            ended = ::waitpid(-1, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(ended == a || ended == b) << "neither start ended";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << "status " << status;
        const pid_t app = ended == a ? b : a;
        // The app keeps running.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(::waitpid(app, &status, WNOHANG), 0) << "the app ended too";
        ::kill(app, SIGKILL);
        ::waitpid(app, &status, 0);
    }
    std::filesystem::remove_all(dir);
}

// A start while the app quits: what it sends to an app whose loop has
// ended is never taken as handed over; it waits for the closing app's lock
// and becomes the app, or, when the app is still closing after the wait,
// says so.
TEST(SingleInstanceRace, AStartWhileTheAppClosesBecomesTheAppOrSaysItIsClosing) {
    coreApplication();
    const auto dir = makeUniqueTempDir("qelt-instance-closing");
    const QString socket = QString::fromStdString((dir / "korvani.instance").string());
    auto first = std::make_unique<SingleInstance>(socket);
    ASSERT_EQ(first->claim({}), SingleInstance::Role::primary);

    // The later start connects while the app no longer runs its loop; the
    // app then stops accepting and ends.
    std::atomic<std::optional<SingleInstance::Role>> role;
    std::atomic<bool> listening{false};
    std::thread later([&] {
        SingleInstance next(socket);
        role = next.claim({}, 3s, 30s);
        listening = std::filesystem::exists(socket.toStdString());
    });
    std::this_thread::sleep_for(300ms);
    first->stopAccepting();
    EXPECT_FALSE(std::filesystem::exists(socket.toStdString()));
    // Still closing: a start that cannot wait longer says so.
    {
        SingleInstance impatient(socket);
        EXPECT_EQ(impatient.claim({}, 200ms, 300ms), SingleInstance::Role::closing);
    }
    EXPECT_FALSE(role.load().has_value()) << "the later start did not wait";
    first.reset();
    later.join();
    EXPECT_EQ(role.load(), SingleInstance::Role::primary);
    EXPECT_TRUE(listening);
    std::filesystem::remove_all(dir);
}

TEST(SingleInstanceRace, WithoutARuntimeFolderThePrivateFallbackIsUsed) {
    coreApplication();
    const auto tmp = makeUniqueTempDir("qelt-instance-tmp");
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", tmp.string());
    const QString path = SingleInstance::defaultSocketPath();
    const std::filesystem::path folder = tmp / ("korvani-" + std::to_string(::getuid()));
    EXPECT_EQ(path.toStdString(), (folder / "korvani.instance").string());
    {
        SingleInstance instance;
        ASSERT_EQ(instance.claim({}, 200ms), SingleInstance::Role::primary);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A folder others can enter is not ours to trust: no socket there.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    SingleInstance exposed;
    EXPECT_EQ(exposed.claim({}, 200ms), SingleInstance::Role::failed);
    std::filesystem::remove_all(tmp);
}

// A start sends its whole message at once: a peer that sends nothing, or
// only a part, is closed once the time-out has passed, and the app still
// takes a real hand-over afterwards.
TEST(SingleInstanceGuard, APeerShortOfItsMessageIsClosedAfterTheTimeOut) {
    coreApplication();
    const auto dir = makeUniqueTempDir("qelt-instance-idle");
    const auto path = dir / "korvani.instance";
    const QString socket = QString::fromStdString(path.string());
    SingleInstance app(socket);
    constexpr auto timeout = 300ms;
    app.setIdleConnectionTimeout(timeout);
    ASSERT_EQ(app.claim({}), SingleInstance::Role::primary);
    int received = 0;
    QObject::connect(&app, &SingleInstance::messageReceived, [&](const QStringList&) { ++received; });

    const auto opened = std::chrono::steady_clock::now();
    const int silent = connectIdle(path);
    const int partial = connectIdle(path);
    ASSERT_GE(silent, 0);
    ASSERT_GE(partial, 0);
    // A length of 100 bytes, then 10 of them.
    const char part[14] = {0, 0, 0, 100};
    ASSERT_EQ(::send(partial, part, sizeof part, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof part));
    std::vector<bool> closed(2, false);
    ASSERT_TRUE(processEventsUntil([&] {
        closed[0] = closed[0] || closedByApp(silent);
        closed[1] = closed[1] || closedByApp(partial);
        return closed[0] && closed[1];
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, timeout);
    ::close(silent);
    ::close(partial);
    EXPECT_EQ(received, 0);

    std::atomic<std::optional<SingleInstance::Role>> role;
    std::thread later([&] { role = SingleInstance(socket).claim({QStringLiteral("--background")}); });
    const bool answered = processEventsUntil([&] { return role.load().has_value(); });
    later.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(role.load(), SingleInstance::Role::handedOff);
    EXPECT_EQ(received, 1);
    std::filesystem::remove_all(dir);
}

// Open connections are capped: the first kMaxConnections idle ones are
// kept (the time-out is long here), the next is closed at once, never
// queued, so a start meanwhile does not get through; once they go, it does.
TEST(SingleInstanceGuard, ConnectionsBeyondTheCapAreClosedAtOnce) {
    coreApplication();
    const auto dir = makeUniqueTempDir("qelt-instance-cap");
    const auto path = dir / "korvani.instance";
    const QString socket = QString::fromStdString(path.string());
    SingleInstance app(socket);
    app.setIdleConnectionTimeout(std::chrono::hours(1));
    ASSERT_EQ(app.claim({}), SingleInstance::Role::primary);

    std::vector<int> held;
    for (int i = 0; i < SingleInstance::kMaxConnections; ++i) {
        held.push_back(connectIdle(path));
        ASSERT_GE(held.back(), 0);
    }
    const int beyond = connectIdle(path);
    ASSERT_GE(beyond, 0);
    ASSERT_TRUE(processEventsUntil([&] { return closedByApp(beyond); }));
    ::close(beyond);
    for (const int fd : held) EXPECT_FALSE(closedByApp(fd));

    std::atomic<std::optional<SingleInstance::Role>> role;
    const auto claimLater = [&](std::chrono::milliseconds timeout) {
        role = std::nullopt;
        std::thread later([&] { role = SingleInstance(socket).claim({}, timeout); });
        const bool answered = processEventsUntil([&] { return role.load().has_value(); });
        later.join();
        return answered;
    };
    ASSERT_TRUE(claimLater(300ms));
    EXPECT_EQ(role.load(), SingleInstance::Role::unreachable);
    closeAll(held);
    ASSERT_TRUE(claimLater(2000ms));
    EXPECT_EQ(role.load(), SingleInstance::Role::handedOff);
    std::filesystem::remove_all(dir);
}

// A cleaner of the runtime folder removes the app's socket file, or puts
// another file at its name, while the app listens: a start connects by name,
// so it would never reach the app. The app notices within its once-a-second
// check and listens at the name again: a later start hands over instead of
// finding it "already running but did not answer".
TEST(SingleInstanceGuard, AnAppWhoseSocketFileWasRemovedOrReplacedListensAgain) {
    coreApplication();
    const auto dir = makeUniqueTempDir("qelt-instance-cleaned");
    const auto path = dir / "korvani.instance";
    const QString socket = QString::fromStdString(path.string());
    struct Case {
        const char* what;
        std::function<void()> clean;
    };
    const std::vector<Case> cases = {
        {"removed", [&] { std::filesystem::remove(path); }},
        {"replaced by a socket file nobody listens on",
         [&] {
             std::filesystem::remove(path);
             leaveStaleSocket(path);
         }},
        {"replaced by a plain file",
         [&] {
             std::filesystem::remove(path);
             std::ofstream(path) << "not a socket";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SingleInstance app(socket);
        ASSERT_EQ(app.claim({}), SingleInstance::Role::primary);
        QStringList received;
        QObject::connect(&app, &SingleInstance::messageReceived, [&](const QStringList& args) { received = args; });
        c.clean();

        // The check runs once a second: a start trying for many of them
        // reaches the app once it listens again.
        std::atomic<std::optional<SingleInstance::Role>> role;
        std::thread later([&] { role = SingleInstance(socket).claim({QStringLiteral("--background")}, 30s); });
        const bool answered = processEventsUntil([&] { return role.load().has_value(); });
        later.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(role.load(), SingleInstance::Role::handedOff);
        EXPECT_EQ(received.join(QLatin1Char(' ')).toStdString(), "--background");
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }
    // The last app has gone with its socket file.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(dir);
}

// Not a test of its own: the app of the test below, in a process with room
// for only a few descriptors more once it listens. Idle connections are
// kept here until their peer lets go, so only running out of descriptors
// stops the server.
TEST(SingleInstanceGuard, ChildHoldsWithFewDescriptors) {
    const char* socket = std::getenv(kHolderEnv);
    if (socket == nullptr) return;
    int argc = 1;
    char name[] = "instance-holder";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(socket));
    instance.setIdleConnectionTimeout(std::chrono::hours(1));
    if (instance.claim({}) != SingleInstance::Role::primary) std::_Exit(11);
    // A new descriptor takes the lowest free number: the limit goes just
    // past the fourth free one (open ones above it stay open).
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        open.insert(std::stoi(entry.path().filename().string()));
    }
    int limitAt = 0;
    for (int free = 0; free < 4; ++limitAt) {
        if (!open.contains(limitAt)) ++free;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(12);
    limit.rlim_cur = static_cast<rlim_t>(limitAt);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(12);
    app.exec();  // until killed
}

// A local program opens more idle connections than the app's descriptors
// allow: accept() fails and the server closes itself (its socket file
// goes). Once the program lets go, the app listens again and a later start
// hands over instead of finding it "already running but did not answer".
TEST(SingleInstanceGuard, AnAppOutOfDescriptorsListensAgain) {
    coreApplication();
    const auto dir = makeUniqueTempDir("qelt-instance-fds");
    const auto path = dir / "korvani.instance";
    const pid_t holder =
        startChild(path, kHolderEnv, "--gtest_filter=SingleInstanceGuard.ChildHoldsWithFewDescriptors");
    ASSERT_GT(holder, 0);
    const auto stopHolder = [holder] {
        int status = 0;
        ::kill(holder, SIGKILL);
        ::waitpid(holder, &status, 0);
    };
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };
    if (!waitFor([&] { return std::filesystem::exists(path); })) {
        stopHolder();
        FAIL() << "the holder never listened";
    }

    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        if (const int fd = connectIdle(path); fd >= 0) idle.push_back(fd);
    }
    const bool stopped = waitFor([&] { return !std::filesystem::exists(path); });
    closeAll(idle);
    if (!stopped) {
        stopHolder();
        FAIL() << "the holder never ran out of descriptors";
    }

    std::optional<SingleInstance::Role> role;
    waitFor([&] {
        role = SingleInstance(QString::fromStdString(path.string())).claim({QStringLiteral("--background")});
        return role != SingleInstance::Role::unreachable;
    });
    int status = 0;
    EXPECT_EQ(::waitpid(holder, &status, WNOHANG), 0) << "the holder ended, status " << status;
    stopHolder();
    EXPECT_EQ(role, SingleInstance::Role::handedOff);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelt::test
