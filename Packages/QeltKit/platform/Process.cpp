#include "platform/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qelt {
namespace {

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns a descriptor; closes it once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// A pipe of ours; or, given a named pipe, only its reading end, opened
// without waiting for a writer (it polls nothing until one has come, and
// reads to the end once every writer has gone).
struct Pipe {
    Fd read;
    Fd write;
    explicit Pipe(const std::filesystem::path* named = nullptr) {
        if (named != nullptr) {
            read.reset(::open(named->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (read.get() < 0) {
                const int err = errno;
                throw ProcessError(err, "Could not open " + named->string() + ": " + errnoText(err));
            }
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            const int err = errno;
            throw ProcessError(err, "Could not create a pipe: " + errnoText(err));
        }
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// argv as the C strings execve wants; built before fork (no allocation after it).
class ArgVector {
public:
    ArgVector(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
        m_strings.push_back(program.string());
        m_strings.insert(m_strings.end(), arguments.begin(), arguments.end());
        for (auto& s : m_strings) m_pointers.push_back(s.data());
        m_pointers.push_back(nullptr);
    }
    [[nodiscard]] char* const* data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

int highestDescriptorBound() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
        return static_cast<int>(limit.rlim_cur);
    return 65536;
}

// ---- child side of fork: async-signal-safe calls only ----

[[noreturn]] void childWriteErrnoAndExit(int fd, int err) {
    [[maybe_unused]] auto n = ::write(fd, &err, sizeof err);
    ::_exit(127);
}

// Closes every descriptor in [first, last], so the child inherits none of
// ours (listening sockets, the database) whether or not they were
// close-on-exec.
// Without close_range (kernels before 5.9) the loop stops at `bound`.
void childCloseRange(int first, unsigned last, int bound) {
    if (first < 0 || static_cast<unsigned>(first) > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), last, 0U) == 0) return;
#endif
    for (int fd = first; fd < bound && static_cast<unsigned>(fd) <= last; ++fd) ::close(fd);
}

void childResetSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A child is given its three standard streams and nothing else.
constexpr int kChildDescriptors = 3;

// Puts sources[i] on descriptor i for each standard stream, closes every
// other descriptor but the error channel and executes the program. Never
// returns.
[[noreturn]] void childExec(const char* program, char* const* argv, int errorFd,
                            const int (&sources)[kChildDescriptors], int descriptorBound,
                            bool newProcessGroup = false) {
    constexpr int count = kChildDescriptors;
    if (newProcessGroup && ::setpgid(0, 0) != 0) childWriteErrnoAndExit(errorFd, errno);
    // Lift every source above the targets first, so no dup2 below overwrites
    // one that is still needed (the parent may have run with a standard
    // stream closed, or /dev/null may sit on descriptor 3).
    const int channel = ::fcntl(errorFd, F_DUPFD_CLOEXEC, count);
    if (channel < 0) childWriteErrnoAndExit(errorFd, errno);
    int lifted[count];
    for (int target = 0; target < count; ++target) {
        lifted[target] = ::fcntl(sources[target], F_DUPFD, count);
        if (lifted[target] < 0) childWriteErrnoAndExit(channel, errno);
    }
    for (int target = 0; target < count; ++target) {
        if (::dup2(lifted[target], target) < 0) childWriteErrnoAndExit(channel, errno);
    }
    childCloseRange(count, static_cast<unsigned>(channel - 1), descriptorBound);
    childCloseRange(channel + 1, ~0U, descriptorBound);
    childResetSignals();
    ::execve(program, argv, environ);
    childWriteErrnoAndExit(channel, errno);
}

// Reads the child's exec error (errno) from the channel: none when the
// channel closed without one, i.e. the exec succeeded.
std::optional<int> readExecError(int fd) {
    int err = 0;
    std::size_t got = 0;
    while (got < sizeof err) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == sizeof err) return err;
    return std::nullopt;
}

// A wait status as a shell reports it.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int waitForPid(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitStatusOf(status);
}

std::atomic<bool> g_childrenCancelled{false};

void requireExecutable(const std::filesystem::path& program) {
    if (!program.is_absolute())
        throw ProcessError(EINVAL, "Not an absolute program path: " + program.string());
}

// A descriptor that polls readable once the child `pid` has ended; -1
// where the kernel has none.
int pidFdOf(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

namespace {

// Makes `folder` (a mkdtemp pattern, filled in) with the two pipes in it;
// the errno of what failed, 0 on success (nothing is left behind then).
int makeOutputPipes(std::string& folder, const std::filesystem::path& output, const std::filesystem::path& errors) {
    if (::mkdtemp(folder.data()) == nullptr) return errno;
    for (const auto& fifo : {output, errors}) {
        if (::mkfifo((std::filesystem::path(folder) / fifo).c_str(), 0600) != 0) {
            const int err = errno;
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            return err;
        }
    }
    return 0;
}

}  // namespace

OutputPipeNames::OutputPipeNames() {
    // The user's temporary folder first; where that takes no folder or no
    // pipe (read-only, full, a file system without them), the session's
    // runtime folder, then /tmp: the pipes are only ever asked for here.
    std::vector<std::filesystem::path> places;
    std::error_code ec;
    if (auto temp = std::filesystem::temp_directory_path(ec); !ec && !temp.empty()) places.push_back(temp);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        places.emplace_back(runtime);
    places.emplace_back("/tmp");
    int err = 0;
    for (const auto& place : places) {
        std::string folder = (place / "qelt-output-XXXXXX").string();
        err = makeOutputPipes(folder, "output", "errors");
        if (err == 0) {
            m_folder = folder;
            m_output = m_folder / "output";
            m_errors = m_folder / "errors";
            return;
        }
    }
    throw ProcessError(err, "Could not make the output pipes in " + places.front().string() + " or " +
                                places.back().string() + ": " + errnoText(err));
}

OutputPipeNames::~OutputPipeNames() {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

void setChildProcessesCancelled(bool cancelled) noexcept { g_childrenCancelled = cancelled; }

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    requireExecutable(program);
    const auto cancelled = [&options] {
        return g_childrenCancelled.load() || (options.cancel != nullptr && options.cancel->load());
    };
    if (cancelled()) {
        ProcessResult result;
        result.cancelled = true;
        return result;
    }
    ArgVector argv(program, arguments);
    const std::string programText = program.string();
    const int bound = highestDescriptorBound();

    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.get() < 0) {
        const int err = errno;
        throw ProcessError(err, "Could not open /dev/null: " + errnoText(err));
    }
    const bool named = options.outputPipes != nullptr;
    Pipe outPipe(named ? &options.outputPipes->output() : nullptr);
    Pipe errPipe(named ? &options.outputPipes->errors() : nullptr);
    Pipe execError;
    int sources[kChildDescriptors] = {devNull.get(), devNull.get(), devNull.get()};
    if (!named) {
        sources[STDOUT_FILENO] = outPipe.write.get();
        sources[STDERR_FILENO] = options.mergeStandardError ? outPipe.write.get() : errPipe.write.get();
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        throw ProcessError(err, "Could not start " + programText + ": " + errnoText(err));
    }
    if (pid == 0) {
        childExec(programText.c_str(), argv.data(), execError.write.get(), sources, bound,
                  options.ownProcessGroup);
    }
    // Set the group from this side too, so a kill right after the fork
    // already reaches it (fails harmlessly once the child has run exec).
    if (options.ownProcessGroup) ::setpgid(pid, pid);

    execError.write.reset();
    outPipe.write.reset();
    errPipe.write.reset();
    if (const auto err = readExecError(execError.read.get())) {
        waitForPid(pid);
        throw ProcessError(*err, "Could not start " + programText + ": " + errnoText(*err));
    }

    ProcessResult result;
    const auto deadline = options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                                          : std::chrono::steady_clock::time_point::max();
    bool killed = false;
    const auto killChild = [&] {
        ::kill(options.ownProcessGroup ? -pid : pid, SIGKILL);
        killed = true;
    };
    const std::int64_t cancelCheckMs = std::clamp<std::int64_t>(options.cancelCheck.count(), 1, 60000);
    const auto msLeft = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::clamp<std::int64_t>(left.count(), 0, cancelCheckMs);
    };
    // Reading until the exit: a descriptor that turns readable when the
    // child ends wakes the poll at once (without one the exit is noticed
    // within cancelCheck).
    const bool untilExit = options.readUntilExit || named;
    const Fd exitWatch(untilExit ? pidFdOf(pid) : -1);
    std::optional<int> exitStatus;
    pollfd fds[3] = {{outPipe.read.get(), POLLIN, 0}, {errPipe.read.get(), POLLIN, 0}, {exitWatch.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    const auto keep = [&](int i, std::string_view data) {
        std::size_t size = data.size();
        if (options.outputLimit) {
            const std::size_t room = *options.outputLimit - std::min(*options.outputLimit, sinks[i]->size());
            if (size > room) {
                size = room;
                result.outputTruncated = true;
            }
        }
        sinks[i]->append(data.data(), size);
    };
    // What a pipe holds now, and no more: all that the exited child and the
    // processes it waited for wrote is in it, and a process left running
    // cannot keep the reading going.
    const auto drain = [&](int i) {
        int pending = 0;
        if (::ioctl(fds[i].fd, FIONREAD, &pending) != 0) return;
        std::string data(static_cast<std::size_t>(std::max(pending, 0)), '\0');
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fds[i].fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        keep(i, std::string_view(data).substr(0, got));
    };
    char chunk[4096];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // Time is up or the call was cancelled: kill it (with its group) and
        // stop reading; a descendant outside the group may hold the pipes
        // open for ever.
        if (cancelled()) {
            result.cancelled = true;
            killChild();
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            killChild();
            break;
        }
        if (untilExit) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exitStatus = exitStatusOf(status);
                for (int i = 0; i < 2; ++i) {
                    if (fds[i].fd >= 0) drain(i);
                }
                break;
            }
        }
        const int ready = ::poll(fds, exitWatch.get() >= 0 ? 3 : 2, static_cast<int>(msLeft()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                keep(i, std::string_view(chunk, static_cast<std::size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
            }
        }
    }
    if (exitStatus) {
        result.exitStatus = *exitStatus;
        return result;
    }
    // The pipes may close before the child ends (it closed them itself): the
    // time limit and the cancel flags still hold for the exit.
    while (!killed) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.exitStatus = exitStatusOf(status);
            return result;
        }
        if (done < 0 && errno != EINTR) break;
        if (cancelled()) {
            result.cancelled = true;
            killChild();
        } else if (std::chrono::steady_clock::now() >= deadline) {
            killChild();
        } else {
            ::usleep(5000);
        }
    }
    result.exitStatus = waitForPid(pid);
    if (killed) {
        result.timedOut = !result.cancelled;
        result.exitStatus = -1;
    }
    return result;
}

void spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& outputLog) {
    requireExecutable(program);
    ArgVector argv(program, arguments);
    const std::string programText = program.string();
    const int bound = highestDescriptorBound();

    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.get() < 0) {
        const int err = errno;
        throw ProcessError(err, "Could not open /dev/null: " + errnoText(err));
    }
    Fd log;
    if (!outputLog.empty()) {
        log.reset(::open(outputLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (log.get() < 0) {
            const int err = errno;
            throw ProcessError(err, "Could not open " + outputLog.string() + ": " + errnoText(err));
        }
    }
    const int output = log.get() >= 0 ? log.get() : devNull.get();
    Pipe execError;

    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        const int err = errno;
        throw ProcessError(err, "Could not start " + programText + ": " + errnoText(err));
    }
    if (intermediate == 0) {
        // A session of its own: no controlling terminal, untouched by signals
        // sent to our process group.
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) childWriteErrnoAndExit(execError.write.get(), errno);
        if (child == 0) {
            const int streams[kChildDescriptors] = {devNull.get(), output, output};
            childExec(programText.c_str(), argv.data(), execError.write.get(), streams, bound);
        }
        // The grandchild is adopted by init (or the subreaper), which reaps it.
        ::_exit(0);
    }

    execError.write.reset();
    waitForPid(intermediate);
    if (const auto err = readExecError(execError.read.get()))
        throw ProcessError(*err, "Could not start " + programText + ": " + errnoText(*err));
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> findExecutableOnPath(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* pathEnv = std::getenv("PATH");
    const std::string_view folders = (pathEnv && *pathEnv) ? std::string_view(pathEnv) : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', begin), folders.size());
        const std::string_view folder = folders.substr(begin, end - begin);
        // An empty entry means the current folder; a relative one depends on
        // where we were started. Neither is a place to take programs from.
        if (!folder.empty() && folder.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (isExecutableFile(candidate)) return candidate;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

std::filesystem::path currentExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

}  // namespace qelt
