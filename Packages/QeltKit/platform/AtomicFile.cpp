/*
 * Writes new content to a temporary file beside the destination and swaps it in with a rename, so
 * the old file stays in place until the new one is complete. Both replace functions follow one
 * order: construct a TempFile, write to it any number of times, then commit once. A failure at any
 * step throws, and the TempFile destructor then closes and deletes what was written.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Removes the temporary file unless it was committed.
class TempFile {
public:
    explicit TempFile(const fs::path& destination) {
        // The file shares the destination's folder because rename cannot cross file systems. For
        // "data/app.conf" the pattern is "data/.app.conf.XXXXXX", and mkostemp fills in the X's in
        // place.
        std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd < 0) throwErrno("Could not create a temporary file", destination.parent_path(), errno);
        m_path = pattern;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_committed) ::unlink(m_path.c_str());
    }

    void write(std::string_view bytes) {
        // write may accept fewer bytes than asked, so the view shrinks by n and the loop goes on
        // with the rest. Empty content writes nothing and still commits as an empty file.
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno("Could not write", m_path, errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Sets the mode, flushes to disk and renames over `destination`.
    void commit(const fs::path& destination, mode_t mode) {
        if (::fchmod(m_fd, mode) != 0) throwErrno("Could not set permissions", m_path, errno);
        if (::fsync(m_fd) != 0) throwErrno("Could not write", m_path, errno);
        // The member is cleared before close so that the destructor cannot close the same number
        // again, even when close reports an error.
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) throwErrno("Could not write", m_path, errno);
        if (::rename(m_path.c_str(), destination.c_str()) != 0) throwErrno("Could not replace", destination, errno);
        m_committed = true;
    }

private:
    int m_fd = -1;
    fs::path m_path;
    bool m_committed = false;
};

}  // namespace

void replaceFileAtomically(const fs::path& destination, std::string_view content, mode_t mode) {
    TempFile temp(destination);
    temp.write(content);
    temp.commit(destination, mode);
}

void copyFileAtomically(const fs::path& source, const fs::path& destination, mode_t mode) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throwErrno("Could not read", source, errno);
    TempFile temp(destination);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(in);
            throwErrno("Could not read", source, err);
        }
        if (n == 0) break;
        try {
            temp.write(std::string_view(buffer, static_cast<std::size_t>(n)));
        } catch (...) {
            ::close(in);
            throw;
        }
    }
    ::close(in);
    temp.commit(destination, mode);
}

mode_t defaultNewFileMode() {
    // umask() can only be read by setting it, which races with other
    // threads creating files; the kernel reports it in /proc instead.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        const mode_t mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        // The mask is read as octal: "Umask: 0022" gives 0666 & ~0022 = 0644. The fallback below
        // is the same value, used when no such line can be read.
        return 0666 & ~mask;
    }
    return 0644;
}

}  // namespace qelt
