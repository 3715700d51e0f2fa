#include "warehouse/WarehouseFileNames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/Errors.h"
#include "warehouse/Warehouse.h"
#include "warehouse/WarehouseOwnerRecord.h"

namespace qelt::warehousefiles {

void tightenMode(const std::filesystem::path& path, mode_t wanted) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    // Never a folder shared on purpose (sticky, like /tmp) nor someone else's.
    if ((st.st_mode & S_ISVTX) != 0 || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & 0777 & ~wanted) != 0) ::chmod(path.c_str(), st.st_mode & wanted & 0777);
}

bool isNoSpace(int error) noexcept { return error == ENOSPC || error == EDQUOT; }

bool isUnwritableFolder(int error) noexcept { return error == EACCES || error == EPERM || error == EROFS; }

void refuseUnwritableFolder(const std::filesystem::path& path, int error) {
    const std::string folder = folderOf(path);
    // A folder's mode cannot help where the whole file system is read-only.
    const std::string advice = error == EROFS
                                   ? "Mount the file system that holds the folder writable, then try again."
                                   : "Make the folder writable (chmod u+w " + folder + "), then try again.";
    throw SqliteError(SQLITE_READONLY, "The warehouse folder " + folder + " cannot be written (" + std::strerror(error) +
                                           "), and a program that ended without closing the warehouse left files "
                                           "there that must change before it opens. Nothing was written. " +
                                           advice);
}

void execRaw(sqlite3* h, const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqliteError(rc, msg, sqlite3_extended_errcode(h));
    }
}

namespace {

// ---- The descriptor a connection opened ----------------------------------------
//
// SQLite keeps its descriptors to itself, and the path may name another file
// by the time anyone looks again. Its unix VFS fstat()s the descriptor of a
// file it opens (to find the file's lock record by device and inode) before
// anything else it does with it; with the VFS's system call replaced by one
// that passes through, the first descriptor fstat()ed on the opening thread
// during sqlite3_open_v2 is the database's own. Only that thread, only then,
// is noted: every other call just passes through.
using FstatCall = int (*)(int, struct stat*);
FstatCall g_fstat = nullptr;
thread_local int* t_openedFd = nullptr;

int notingFstat(int fd, struct stat* st) {
    if (t_openedFd && *t_openedFd < 0) *t_openedFd = fd;
    return g_fstat(fd, st);
}

bool descriptorsNoted() {
    // Set once, by this process's first opening, before its connection.
    static const bool noted = [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->zName || std::string_view(vfs->zName) != "unix") return false;
        g_fstat = reinterpret_cast<FstatCall>(vfs->xGetSystemCall(vfs, "fstat"));
        return g_fstat && vfs->xSetSystemCall(vfs, "fstat", reinterpret_cast<sqlite3_syscall_ptr>(&notingFstat)) ==
                              SQLITE_OK;
    }();
    return noted;
}

}  // namespace

sqlite3* openKeyed(const std::string& name, const SecretBytes& key, int extraFlags, OpenedFile* opened) {
    sqlite3* h = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | extraFlags;
    int fd = -1;
    // Installed by the first opening of all, before any connection of ours
    // exists: no SQLite call of ours runs while the VFS's call is replaced.
    const bool noting = descriptorsNoted() && opened;
    if (noting) t_openedFd = &fd;
    const int rc = sqlite3_open_v2(name.c_str(), &h, flags, nullptr);
    t_openedFd = nullptr;
    if (rc != SQLITE_OK) {
        const std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        // No room for a new file (or its directory entry) is a full disk.
        const bool full = h && rc == SQLITE_CANTOPEN && isNoSpace(sqlite3_system_errno(h));
        sqlite3_close(h);
        if (full) throw WarehouseFullError(SQLITE_FULL);
        throw SqliteError(rc, msg);
    }
    if (opened) {
        *opened = {};
        // The descriptor is SQLite's and stays open with the connection.
        opened->known = noting && fd >= 0 && findFile(fd, "", AT_EMPTY_PATH, &opened->file) &&
                        S_ISREG(opened->file.st.st_mode);
    }
    sqlite3_extended_result_codes(h, 0);
    try {
        // The key goes in as bytes with their length: it may hold 0x00.
        throwIfSqliteError(h, sqlite3_key(h, key.data(), static_cast<int>(key.size())));
        execRaw(h, "PRAGMA foreign_keys = ON");
    } catch (...) {
        sqlite3_close_v2(h);
        throw;
    }
    return h;
}

void throwKeyMismatch(const std::filesystem::path& path) {
    throw SqliteError(SQLITE_NOTADB,
                      "The warehouse key in the system keyring does not open the warehouse file at " + path.string() +
                          " (the key was replaced, or the file is not a warehouse).");
}

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FolderLock::FolderLock(const std::filesystem::path& file)
    : m_fd(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd < 0) return;
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {

// While opening, the other program may be creating or migrating the same
// file; wait that long for its lock instead of failing at once.
constexpr int kBusyTimeoutMs = 10000;

// SQLite's unix VFS: each connection holds a read lock on this byte of the
// -shm (its dead-man switch) for as long as it has the index open, and one on
// these bytes of the database file for as long as a WAL connection is open.
constexpr off_t kShmDeadManByte = (22 + 8) * 4 + 8;
constexpr off_t kSharedLockFirst = 0x40000000 + 2;
constexpr off_t kSharedLockSize = 510;

// ---- The files this process holds ----------------------------------------------
//
// By device and inode, with the name they were opened by. Two connections of
// one process share SQLite's index of a file, so they must use one name; and
// a process never sees its own record locks, nor may it close a descriptor of
// a file SQLite holds (that drops SQLite's locks), so its own files are known
// from here.
struct HeldFiles {
    struct Entry {
        std::string name;
        int count = 0;
    };
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, Entry> byFile;
};

HeldFiles& heldFiles() {
    static HeldFiles files;
    return files;
}

std::optional<std::string> nameHeldHere(const struct stat& st) {
    HeldFiles& h = heldFiles();
    std::lock_guard g(h.mutex);
    const auto it = h.byFile.find({st.st_dev, st.st_ino});
    if (it == h.byFile.end()) return std::nullopt;
    return it->second.name;
}

bool nameInUseHere(const std::string& name) {
    HeldFiles& h = heldFiles();
    std::lock_guard g(h.mutex);
    for (const auto& [file, entry] : h.byFile) {
        if (entry.name == name) return true;
    }
    return false;
}

// Returns how many connections of this process still hold the file.
int releaseFile(dev_t device, ino_t inode) {
    HeldFiles& h = heldFiles();
    std::lock_guard g(h.mutex);
    const auto it = h.byFile.find({device, inode});
    if (it == h.byFile.end()) return 0;
    if (--it->second.count > 0) return it->second.count;
    h.byFile.erase(it);
    return 0;
}

// ---- What others hold ------------------------------------------------------------

// Whether someone else holds a lock over [start, start + length) of `file`
// (a missing file: nobody). Not for files this process holds through SQLite.
bool lockedByOthers(const std::string& file, off_t start, off_t length) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno != ENOENT;  // unreadable: take it as held
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    const bool held = ::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// Whether a connection, here or in another process, has the WAL index of the
// database opened by `name` in use.
bool indexInUse(const std::string& name) {
    return nameInUseHere(name) || lockedByOthers(name + "-shm", kShmDeadManByte, 1);
}

// Whether any connection, here or elsewhere and by any name, has the file
// `st` (found at `name`) open: record locks belong to the inode, not the name.
bool fileHeld(const std::string& name, const struct stat& st) {
    return nameHeldHere(st) || lockedByOthers(name, kSharedLockFirst, kSharedLockSize);
}

bool exists(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0;
}

bool nonEmptyFile(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && st.st_size > 0;
}

void removeQuietly(const std::string& file) noexcept { ::unlink(file.c_str()); }

// The files SQLite keeps beside a database opened by `name`; with the name
// itself when `withName`.
void removeSiblings(const std::string& name, bool withName) noexcept {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) removeQuietly(name + suffix);
    if (withName) removeQuietly(name);
}

// ---- The link --------------------------------------------------------------------

// One name per file in the folder whatever name the user gives it: a file
// opened by two of its names still has one WAL.
constexpr std::string_view kLinkPrefix = ".warehouse-link-";

std::string linkNameFor(const std::filesystem::path& file, const struct stat& st) {
    return inFolderOf(file, std::string(kLinkPrefix) + identityText(st));
}

// Whether `name` (a file name) has the form of a link: the prefix, then
// "<dev>-<ino>" in hex and nothing more (not a -wal, -shm or -journal).
bool isLinkName(const std::string& name) {
    if (name.rfind(kLinkPrefix, 0) != 0) return false;
    const std::string rest = name.substr(kLinkPrefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return false;
    if (rest.find_first_not_of("0123456789abcdef-") != std::string::npos) return false;
    return rest.find('-', dash + 1) == std::string::npos;
}

// A file system, or a folder, that takes no hard links.
bool noLinksHere(int error) noexcept {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV || error == EMLINK ||
           error == ENOSYS || error == EACCES;
}

// Opens `name` with the key, reads the schema (SQLite recovers a WAL left
// by an ended process on this first read) and closes: the last connection
// to close checkpoints the WAL into the file and deletes it. Throws
// SqliteError.
void openReadAndClose(const std::string& name, const struct stat& st, const SecretBytes& key) {
    holdFile(st, name);
    sqlite3* h = nullptr;
    try {
        h = openKeyed(name, key, 0);
        sqlite3_busy_timeout(h, kBusyTimeoutMs);
        execRaw(h, "SELECT count(*) FROM sqlite_master");
    } catch (...) {
        if (h) sqlite3_close_v2(h);
        releaseFile(st.st_dev, st.st_ino);
        throw;
    }
    sqlite3_close_v2(h);
    releaseFile(st.st_dev, st.st_ino);
}

// The WAL left under `link` goes into the file it names, and the link goes.
// False (the link and its WAL left for a later opening) when that fails.
bool applyAndRemoveLink(const std::string& link, const struct stat& st, const SecretBytes& key) noexcept {
    try {
        if (nonEmptyFile(link + "-wal")) openReadAndClose(link, st, key);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "warehouse: the WAL left at %s is not applied yet: %s\n", link.c_str(), e.what());
        return false;
    }
    if (nonEmptyFile(link + "-wal")) return false;  // someone opened it meanwhile: theirs to finish
    removeSiblings(link, true);
    return true;
}

// Makes the link of the file at `file` (whose identity is `st`); an error
// number when it cannot, 0 when it stands and names that file.
int makeLink(const std::string& file, const std::string& link, const struct stat& st) {
    if (::link(file.c_str(), link.c_str()) != 0) return errno;
    struct stat lst {};
    // Another file may have been moved in between the look and the link.
    if (::lstat(link.c_str(), &lst) != 0 || !sameFile(lst, st)) {
        removeQuietly(link);
        return EEXIST;
    }
    return 0;
}

// The regular file with pages in the folder of `path` that the WAL was
// written for. A file without pages never takes a WAL with frames (SQLite
// would delete it as one left over from an earlier file).
std::optional<std::string> findInFolder(const std::filesystem::path& path, const WalOwner& owner, FoundFile* found) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(path), ec)) {
        const std::string name = entry.path().string();
        if (findAt(name, found) && S_ISREG(found->st.st_mode) && found->st.st_size > 0 && ownsFile(owner, *found)) {
            return name;
        }
    }
    return std::nullopt;
}

// The WAL at `path`, not in use, written for another file (`owner`, or an
// unknown one): never applied to the file at the path. Where that file
// stands in the folder, nobody holds it and it has no other WAL waiting, the
// WAL goes under its link and into it; else it is kept aside under a name
// that says whose it is.
void settleWalOfAnotherFile(const std::filesystem::path& path, const std::optional<WalOwner>& owner,
                            const SecretBytes& key) {
    const std::string wal = path.string() + "-wal";
    FoundFile found;
    const auto file = owner ? findInFolder(path, *owner, &found) : std::nullopt;
    const struct stat& st = found.st;
    if (file && !fileHeld(*file, st)) {
        const std::string link = linkNameFor(path, st);
        struct stat lst {};
        const bool linked = ::lstat(link.c_str(), &lst) == 0 && sameFile(lst, st);
        if ((linked || (!exists(link) && makeLink(*file, link, st) == 0)) && !exists(link + "-wal")) {
            removeSiblings(link, false);
            if (::rename(wal.c_str(), (link + "-wal").c_str()) == 0) {
                removeQuietly(path.string() + "-shm");  // an index of frames now elsewhere
                // Not applied now: the link stays with its WAL for a later opening.
                (void)applyAndRemoveLink(link, st, key);
                return;
            }
        }
    }
    const std::string whose = owner ? owner->file : std::string("unknown");
    std::string aside = wal + ".of-another-file-" + whose;
    for (int n = 2; exists(aside); ++n) aside = wal + ".of-another-file-" + whose + "." + std::to_string(n);
    if (::rename(wal.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        if (isNoSpace(error)) throw WarehouseFullError(SQLITE_FULL);
        if (isUnwritableFolder(error)) refuseUnwritableFolder(path, error);
        throw std::filesystem::filesystem_error("Cannot keep aside a WAL of another file", wal, aside,
                                                std::error_code(error, std::generic_category()));
    }
    removeQuietly(path.string() + "-shm");
    std::fprintf(stderr, "warehouse: a WAL written for another file was kept aside as %s\n", aside.c_str());
}

// The WAL at `path`, not in use and with frames: whether it was written for
// another file than `file`, now at the path; `owner` is that file's record,
// when the WAL has one. No record of this WAL: one of SQLCipher's shell or an
// earlier build, taken the SQLite way. A record of another folder: the folder
// was copied or moved whole, the file with its WAL. A new, empty file never
// had one.
bool walOfAnotherFile(const std::filesystem::path& path, const FoundFile& file, std::optional<WalOwner>* owner) {
    *owner = ownerOfWalAt(path);
    if (file.st.st_size == 0) return true;
    return *owner && namesAnotherFileHere(**owner, path, file);
}

// ---- Settling what ended programs left -------------------------------------------

// Links of files no longer at the path that nobody holds: a holder that ended
// without its checkpoint left its commits in the link's WAL, which goes into
// the file (where the user moved it) before the link is removed; a file whose
// only name is the link was deleted by the user, and goes with its WAL. A
// link copied into the folder (its name not its inode's) goes when its WAL
// holds nothing (or, copied together with the file as one inode, once its
// WAL went into that file). Best effort: what cannot be settled now is left
// for a later opening.
void settleLinksOfOtherFiles(const std::filesystem::path& path, const struct stat& atPath,
                             const SecretBytes& key) noexcept {
    try {
        std::error_code ec;
        std::vector<std::string> links;
        for (const auto& entry : std::filesystem::directory_iterator(folderOf(path), ec)) {
            if (isLinkName(entry.path().filename().string())) links.push_back(entry.path().string());
        }
        for (const std::string& link : links) {
            struct stat st {};
            if (::lstat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // The link of the file at the path is the opening's own business.
            const bool own = std::filesystem::path(linkNameFor(path, st)).filename() ==
                             std::filesystem::path(link).filename();
            if (own && sameFile(st, atPath)) continue;
            // Held by anyone, by this name or another: not ours to settle.
            if (indexInUse(link) || fileHeld(link, st)) continue;
            const bool frames = nonEmptyFile(link + "-wal");
            if (!own) {
                // Its WAL applies only where the copy kept link and file one inode.
                if (!frames) {
                    removeSiblings(link, true);
                } else if (sameFile(st, atPath)) {
                    (void)applyAndRemoveLink(link, st, key);
                }
                continue;
            }
            if (frames && st.st_nlink > 1) {
                (void)applyAndRemoveLink(link, st, key);
                continue;
            }
            removeSiblings(link, true);
        }
    } catch (...) {
    }
}

// WALs at other paths of the folder, left by ended programs, whose owner
// record names the file being opened (moved there from that path since):
// they go into it now, before anything is written to it by another name.
void settleWalsWrittenForThisFile(const std::filesystem::path& path, const FoundFile& file,
                                  const SecretBytes& key) {
    std::error_code ec;
    std::vector<std::filesystem::path> others;
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(path), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= kOwnerSuffix.size() + 1 || name[0] != '.' ||
            name.compare(name.size() - kOwnerSuffix.size(), kOwnerSuffix.size(), kOwnerSuffix) != 0)
            continue;
        const auto other = inFolderOf(path, name.substr(1, name.size() - 1 - kOwnerSuffix.size()));
        if (std::filesystem::path(other).filename() != path.filename()) others.emplace_back(other);
    }
    for (const auto& other : others) {
        const auto owner = ownerOfWalAt(other);
        if (!owner || owner->folder != folderIdentity(path) || !ownsFile(*owner, file)) continue;
        const std::string wal = other.string() + "-wal";
        if (!nonEmptyFile(wal) || indexInUse(other.string())) continue;
        struct stat atOther {};
        if (::stat(other.c_str(), &atOther) == 0 && sameFile(atOther, file.st)) continue;  // the same file by two names
        settleWalOfAnotherFile(other, owner, key);
    }
}

}  // namespace

void holdFile(const struct stat& file, const std::string& name) {
    HeldFiles& h = heldFiles();
    std::lock_guard g(h.mutex);
    HeldFiles::Entry& e = h.byFile[{file.st_dev, file.st_ino}];
    e.name = name;
    ++e.count;
}

OpeningName chooseOpeningName(const std::filesystem::path& path, const SecretBytes& key) {
    const std::string p = path.string();
    for (int attempt = 0;; ++attempt) {
        OpeningName chosen;
        if (!findFile(AT_FDCWD, p.c_str(), 0, &chosen.file)) {
            throw std::filesystem::filesystem_error("Cannot read the warehouse file", path,
                                                    std::error_code(errno, std::generic_category()));
        }
        const struct stat& st = chosen.file.st;
        // Two connections of this process to one file share one name.
        if (auto held = nameHeldHere(st)) {
            chosen.name = *held;
            chosen.viaLink = *held != p;
            return chosen;
        }
        settleLinksOfOtherFiles(path, st, key);
        const std::string link = linkNameFor(path, st);
        struct stat lst {};
        const bool linked = ::lstat(link.c_str(), &lst) == 0 && sameFile(lst, st);
        if (linked) {
            // A file moved over a held path stays on its link until its last
            // holder lets go: two names in use would be two WALs.
            if (indexInUse(link)) {
                chosen.name = link;
                chosen.viaLink = true;
                return chosen;
            }
            // Its holders ended: their commits go into the file, then the
            // link goes; should that fail, the file is opened by the link,
            // whose WAL must not be left behind a WAL at the path.
            if (!applyAndRemoveLink(link, st, key)) {
                chosen.name = link;
                chosen.viaLink = true;
                return chosen;
            }
        } else if (!exists(link) && !indexInUse(link)) {
            // Names left by an earlier file with the same inode number.
            removeSiblings(link, false);
        }

        // The path's WAL and index in use by a holder of another file (this
        // process's table, or others' lock on the index while none is on the
        // file now at the path): the file opens by a name of its own.
        const bool pathInUse = indexInUse(p);
        if (nameInUseHere(p) || (pathInUse && !lockedByOthers(p, kSharedLockFirst, kSharedLockSize))) {
            const int error = makeLink(p, link, st);
            if (error == EEXIST && attempt < 3) continue;
            if (isNoSpace(error)) throw WarehouseFullError(SQLITE_FULL);
            if (error != 0 && !noLinksHere(error)) {
                throw std::filesystem::filesystem_error("Cannot link the warehouse file", path, link,
                                                        std::error_code(error, std::generic_category()));
            }
            if (error == 0) {
                for (const char* suffix : {"-wal", "-shm"}) tightenMode(link + suffix, kFileMode);
                chosen.name = link;
                chosen.viaLink = true;
                return chosen;
            }
            // No links here: the path, as SQLite alone would.
        }

        // Opened by the path. A WAL there that nobody uses is applied by
        // SQLite on the first read, so it must be this file's.
        settleWalsWrittenForThisFile(path, chosen.file, key);
        std::optional<WalOwner> owner;
        if (!pathInUse && nonEmptyFile(p + "-wal") && walOfAnotherFile(path, chosen.file, &owner)) {
            settleWalOfAnotherFile(path, owner, key);
        }
        chosen.name = p;
        return chosen;
    }
}

void letGoOfFile(const std::filesystem::path& path, const std::string& name, bool viaLink, dev_t device,
                 ino_t inode) noexcept {
    try {
        FolderLock folder(path);
        if (releaseFile(device, inode) > 0) return;
        if (exists(name + "-wal") || indexInUse(name)) return;  // another holder, or a WAL still to apply
        if (viaLink) {
            // The closing checkpoint went through and nobody holds the link.
            removeSiblings(name, true);
            return;
        }
        // The WAL the record described is gone, and with it the record.
        forgetWalOwner(path, device, inode);
    } catch (...) {
    }
}

}  // namespace qelt::warehousefiles
