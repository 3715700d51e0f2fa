#pragma once
// The names the warehouse file is opened by, and what stands beside it.
//
// SQLite finds a database's WAL and shared-memory index by name, beside the
// name it opened. The file is opened by its path, as SQLite and every other
// program (SQLCipher's shell, backups, earlier builds) expect, so its WAL is
// "<path>-wal". One case cannot use the path: a file moved over a path whose
// WAL and index another file's holder still keeps. That file is opened
// through a hard link beside it named after its device and inode
// (".warehouse-link-<dev>-<ino>", hex) until its last holder lets go; the
// last one checkpoints and removes the link.
//
// A WAL at the path belongs to one file. When one of our programs opens the
// path, once the WAL is there it writes which file that WAL was written for
// in an owner record beside it (".<name>-wal-owner"): the folder, the file
// and the WAL itself, each by device and inode, files with their birth time
// where the file system keeps one (a new file given a freed inode number is
// still another file). The record describes only the WAL it names: a WAL
// written later (by SQLCipher's shell, an earlier build, after the record's
// WAL was removed) is taken as one without a record. A record that is not a
// small regular file of this form is no record. A WAL that a program left at
// the path when it ended is applied only to the file it was written for: the
// file still at the path (or, the whole folder copied or moved, the file that
// came with it; or no record, the SQLite way); the file it names elsewhere in
// the folder, through that file's link, when that file has pages; else it is
// kept aside as "<path>-wal.of-another-file-<dev>-<ino>", never deleted.
// Where the folder takes no new name and removes none (read-only), a record
// that names the WAL for another file is rewritten where it stands, or the
// opening is refused before anything is written: that WAL is never used for
// the file at the path.
//
// Every step that makes, judges or removes these names runs under an flock
// of the folder (FolderLock), so one program never removes a name another
// is just opening; a path opening keeps it until its first read has the
// file's WAL and index open, so the file it chose is the file it reads.

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/SecretStore.h"

namespace qelt::warehousefiles {

// The user's sales are nobody else's business: the folder is the user's
// alone and so are the database and its WAL and shared-memory files (SQLite
// creates those two with the database file's mode).
inline constexpr mode_t kFolderMode = 0700;
inline constexpr mode_t kFileMode = 0600;

// Takes away group and other bits beyond `wanted` of a file or folder of ours.
void tightenMode(const std::filesystem::path& path, mode_t wanted) noexcept;

// No room left: the disk, or the user's quota on it.
[[nodiscard]] bool isNoSpace(int error) noexcept;

// A folder that takes no new name and removes none: read-only, or not ours.
[[nodiscard]] bool isUnwritableFolder(int error) noexcept;

// What a program that ended without closing left in the folder of `path`
// must change before the file there is opened, and the folder refused the
// change (`error`): the opening stops before anything is written, with a
// message that names the folder. Throws SqliteError (read-only).
[[noreturn]] void refuseUnwritableFolder(const std::filesystem::path& path, int error);

// Runs `sql`; throws SqliteError.
void execRaw(sqlite3* h, const char* sql);

// A file as the warehouse tells files apart: what stat says, and its birth
// time as text ("none" where the file system keeps none).
struct FoundFile {
    struct stat st {};
    std::string birth = "none";
};

// The file a connection's own descriptor holds; not known where SQLite's
// VFS does not say.
struct OpenedFile {
    FoundFile file;
    bool known = false;
};

// A keyed connection to the file by `name`, not yet read; `opened`, when
// given, receives the file it opened. Throws SqliteError.
[[nodiscard]] sqlite3* openKeyed(const std::string& name, const SecretBytes& key, int extraFlags,
                                 OpenedFile* opened = nullptr);

// SQLite's bare "file is not a database" says nothing about the key.
[[noreturn]] void throwKeyMismatch(const std::filesystem::path& path);

// Exclusive among our openings and closings in this folder, threads of one
// process included (each holds its own open file description). Where the
// file system has no flock, the steps run without it.
class FolderLock final {
public:
    explicit FolderLock(const std::filesystem::path& file);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

// How a connection opens the file now at the path.
struct OpeningName {
    std::string name;
    bool viaLink = false;
    FoundFile file;
};

// Under the folder lock: settles what ended programs left beside the file
// at `path` and chooses the name to open it by; the connection must open
// that file (its descriptor says so) and have its first read, and be counted
// with holdFile(), before the lock is let go. Throws SqliteError,
// WarehouseFullError, filesystem_error.
[[nodiscard]] OpeningName chooseOpeningName(const std::filesystem::path& path, const SecretBytes& key);

// Counts a connection of this process to the file under `name`.
void holdFile(const struct stat& file, const std::string& name);

// Whether `a` and `b` are one file by device and inode.
[[nodiscard]] bool sameFile(const struct stat& a, const struct stat& b) noexcept;

// Under the folder lock, after the connection opened by the path has the
// WAL at the path open: records that this WAL was written for `file`.
// Throws WarehouseFullError; any other failure leaves no record (logged),
// or, where the folder keeps an earlier record that says this WAL is another
// file's and that record's own file cannot be written either, refuses the
// opening (refuseUnwritableFolder).
void writeWalOwner(const std::filesystem::path& path, const FoundFile& file);

// After a connection of this process to `file`, opened by `name`, closed:
// under the folder lock, the process no longer counts it; when nobody holds
// the file any more, the link goes (the closing checkpoint went through),
// and so does the owner record of a WAL that is gone.
void letGoOfFile(const std::filesystem::path& path, const std::string& name, bool viaLink, dev_t device,
                 ino_t inode) noexcept;

}  // namespace qelt::warehousefiles
