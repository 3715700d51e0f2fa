/*
 * Gives a test its own tmpfs of a fixed size and fills or frees it on demand. mount() moves the
 * thread into a private mount namespace before it mounts anything, fill() measures the space with
 * freeBytes() and writes one filler file, and freeSpace() deletes that file. The destructor
 * unmounts first and removes the folder afterwards.
 */
#include "support/SmallDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "support/TempWarehouse.h"

namespace qelt::test {

namespace fs = std::filesystem;

std::unique_ptr<SmallDisk> SmallDisk::mount(std::size_t bytes, std::string* why) {
    if (::geteuid() != 0) {
        *why = "needs root to mount a small filesystem";
        return nullptr;
    }
    // Has to come before both mount calls, since it gives the thread its own mount table.
    if (::unshare(CLONE_NEWNS) != 0) {
        *why = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
        return nullptr;
    }
    // Mounts made from here on stay in this namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return nullptr;
    }
    const fs::path dir = makeUniqueTempDir("qelt-small-disk");
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        *why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        fs::remove(dir);
        return nullptr;
    }
    return std::unique_ptr<SmallDisk>(new SmallDisk(dir));
}

// The lazy unmount works even while files are still open, and the error_code keeps a failed
// removal from throwing out of the destructor.
SmallDisk::~SmallDisk() {
    ::umount2(m_dir.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove(m_dir, ec);
}

std::size_t SmallDisk::freeBytes() const {
    struct statvfs st {};
    if (::statvfs(m_dir.c_str(), &st) != 0) return 0;
    return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}

bool SmallDisk::fill(std::size_t leave) {
    const std::size_t free = freeBytes();
    if (free <= leave) return true;
    const int fd = ::open((m_dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'x');
    // With 10000 bytes free and `leave` at 1000, the 9000 bytes go out as writes of 4096, 4096 and
    // 808.
    std::size_t left = free - leave;
    while (left > 0) {
        const std::size_t n = std::min(left, block.size());
        const ssize_t wrote = ::write(fd, block.data(), n);
        if (wrote <= 0) break;
        left -= static_cast<std::size_t>(wrote);
    }
    ::close(fd);
    return true;
}

void SmallDisk::freeSpace() {
    std::error_code ec;
    fs::remove(m_dir / "filler", ec);
}

}  // namespace qelt::test
