#include "warehouse/WarehouseOwnerRecord.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/Errors.h"
#include "warehouse/Warehouse.h"

namespace qelt::warehousefiles {

namespace {

std::string hex(std::uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return buf;
}

// Far above the longest line written (five words of at most 33 characters).
constexpr off_t kOwnerRecordMax = 256;

bool isIdentityWord(const std::string& w) {
    const auto dash = w.find('-');
    return dash != std::string::npos && dash > 0 && dash + 1 < w.size() && w.size() <= 33 &&
           w.find_first_not_of("0123456789abcdef-") == std::string::npos && w.find('-', dash + 1) == std::string::npos;
}

bool isBirthWord(const std::string& w) {
    if (w == "none") return true;
    const auto dot = w.find('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < w.size() && w.size() <= 33 &&
           w.find_first_not_of("0123456789abcdef.") == std::string::npos && w.find('.', dot + 1) == std::string::npos;
}

// The record, when it is a small regular file of the form our programs
// write; anything else (a FIFO, a link, a folder, a large or foreign file)
// is no record, and is never waited on.
std::optional<WalOwner> readOwner(const std::string& record) {
    const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    char buf[kOwnerRecordMax + 1];
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kOwnerRecordMax) {
        while ((got = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
        }
    }
    ::close(fd);
    if (got <= 0 || got > kOwnerRecordMax || buf[got - 1] != '\n') return std::nullopt;
    std::istringstream in(std::string(buf, static_cast<std::size_t>(got)));
    WalOwner owner;
    std::string extra;
    if (!(in >> owner.folder >> owner.file >> owner.fileBirth >> owner.wal >> owner.walBirth) || (in >> extra)) {
        return std::nullopt;
    }
    if (!isIdentityWord(owner.folder) || !isIdentityWord(owner.file) || !isBirthWord(owner.fileBirth) ||
        !isIdentityWord(owner.wal) || !isBirthWord(owner.walBirth))
        return std::nullopt;
    return owner;
}

// Births tell files with one inode number apart where both are known.
bool sameBirth(const std::string& a, const std::string& b) { return a == b || a == "none" || b == "none"; }

bool isFile(const FoundFile& found, const std::string& identity, const std::string& birth) {
    return identityText(found.st) == identity && sameBirth(found.birth, birth);
}

// Our record, rewritten where it stands: a regular file with no other name,
// emptied before it is written, so a write cut short leaves no record
// rather than a wrong one.
bool rewriteInPlace(const std::string& record, const std::string& text) {
    const int fd = ::open(record.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    const bool written = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                         st.st_size <= kOwnerRecordMax && ::ftruncate(fd, 0) == 0 &&
                         ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

}  // namespace

// What the warehouse compares of a file, from one statx call: the birth time
// and the stat fields it reads.
bool findFile(int dirFd, const char* name, int flags, FoundFile* out) {
    struct statx x {};
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &x) != 0) return false;
    out->st = {};
    out->st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    out->st.st_ino = static_cast<ino_t>(x.stx_ino);
    out->st.st_mode = x.stx_mode;
    out->st.st_nlink = x.stx_nlink;
    out->st.st_uid = x.stx_uid;
    out->st.st_size = static_cast<off_t>(x.stx_size);
    out->birth = (x.stx_mask & STATX_BTIME) != 0 ? hex(static_cast<std::uint64_t>(x.stx_btime.tv_sec)) + "." +
                                                       hex(x.stx_btime.tv_nsec)
                                                 : std::string("none");
    return true;
}

bool findAt(const std::string& path, FoundFile* out) {
    return findFile(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, out);
}

std::string identityText(const struct stat& st) {
    return hex(static_cast<std::uint64_t>(st.st_dev)) + "-" + hex(static_cast<std::uint64_t>(st.st_ino));
}

std::string folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path().string() : std::string(".");
}

std::string inFolderOf(const std::filesystem::path& file, const std::string& name) {
    return file.has_parent_path() ? (file.parent_path() / name).string() : name;
}

std::string ownerRecordOf(const std::filesystem::path& path) {
    return inFolderOf(path, "." + path.filename().string() + std::string(kOwnerSuffix));
}

bool ownsFile(const WalOwner& owner, const FoundFile& file) { return isFile(file, owner.file, owner.fileBirth); }

bool namesAnotherFileHere(const WalOwner& owner, const std::filesystem::path& path, const FoundFile& file) {
    return owner.folder == folderIdentity(path) && !ownsFile(owner, file);
}

std::optional<WalOwner> ownerOfWalAt(const std::filesystem::path& path) {
    auto owner = readOwner(ownerRecordOf(path));
    FoundFile wal;
    if (!owner || !findAt(path.string() + "-wal", &wal) || !isFile(wal, owner->wal, owner->walBirth)) {
        return std::nullopt;
    }
    return owner;
}

std::string folderIdentity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(folderOf(path).c_str(), &st) != 0) return {};
    return identityText(st);
}

// Written whole or not at all (a temporary file renamed over the record).
// Whatever stands at the temporary name (a FIFO, a link, a second name of
// another file) is removed, never opened: the file is made afresh, so
// nothing is waited on, followed or truncated.
void writeWalOwner(const std::filesystem::path& path, const FoundFile& file) {
    FoundFile wal;
    if (!findAt(path.string() + "-wal", &wal)) return;  // no WAL, nothing to describe
    const std::string record = ownerRecordOf(path);
    const std::string temp = record + ".new";
    const WalOwner ours{folderIdentity(path), identityText(file.st), file.birth, identityText(wal.st), wal.birth};
    const std::string text =
        ours.folder + " " + ours.file + " " + ours.fileBirth + " " + ours.wal + " " + ours.walBirth + "\n";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = written ? 0 : errno;
    if (fd >= 0) ::close(fd);
    if (written && ::rename(temp.c_str(), record.c_str()) != 0) written = false;
    if (written) return;
    const int cause = error ? error : errno;
    ::unlink(temp.c_str());
    if (isNoSpace(cause)) throw WarehouseFullError(SQLITE_FULL);
    // Without a record a WAL left at the path is taken the SQLite way, as
    // before any record existed: the opening goes on. An earlier record may
    // name this very WAL (left empty, then reused) for another file: it goes,
    // or this file's commits would be kept aside as that file's, or applied
    // to it.
    const auto earlier = readOwner(record);
    if (earlier != ours && ::unlink(record.c_str()) != 0 && errno != ENOENT) {
        const int kept = errno;
        // A folder that takes no new name and removes none (read-only): the
        // record's own file, where it may be written, is told the truth.
        if (earlier && rewriteInPlace(record, text)) return;
        const auto owner = ownerOfWalAt(path);
        if (owner && namesAnotherFileHere(*owner, path, file)) refuseUnwritableFolder(path, kept);
    }
    std::fprintf(stderr, "warehouse: cannot write %s: %s\n", (fd < 0 ? temp : record).c_str(), std::strerror(cause));
}

void forgetWalOwner(const std::filesystem::path& path, dev_t device, ino_t inode) noexcept {
    try {
        const std::string record = ownerRecordOf(path);
        const auto owner = readOwner(record);
        struct stat st {};
        st.st_dev = device;
        st.st_ino = inode;
        if (owner && owner->file == identityText(st)) ::unlink(record.c_str());
    } catch (...) {
    }
}

}  // namespace qelt::warehousefiles
