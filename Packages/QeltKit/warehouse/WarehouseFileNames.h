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
// path, it writes which file that is (folder and file, device and inode)
// in an owner record beside it (".<name>-wal-owner"), removed with the WAL
// when the last holder closes, so a stale record never disowns a WAL that
// another program writes later for a file moved in since. A WAL that a program
// left at the path when it ended is applied only to the file it was written
// for: the file still at the path (or, the whole folder copied or moved, the
// file that came with it; or no record, a WAL of SQLCipher's shell or an
// earlier build, the SQLite way); the file it names elsewhere in the folder,
// through that file's link; else it is kept aside as
// "<path>-wal.of-another-file-<dev>-<ino>", never deleted.
//
// Every step that makes, judges or removes these names runs under an flock
// of the folder (FolderLock), so one program never removes a name another
// is just opening.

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

// Runs `sql`; throws SqliteError.
void execRaw(sqlite3* h, const char* sql);

// A keyed connection to the file by `name`, not yet read. Throws SqliteError.
[[nodiscard]] sqlite3* openKeyed(const std::string& name, const SecretBytes& key, int extraFlags);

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
    struct stat file {};
};

// Under the folder lock: settles what ended programs left beside the file
// at `path` and chooses the name to open it by; the connection that opens it
// must be counted with holdFile() before the lock is let go. Throws
// SqliteError, WarehouseFullError, filesystem_error.
[[nodiscard]] OpeningName chooseOpeningName(const std::filesystem::path& path, const SecretBytes& key);

// Counts a connection of this process to the file under `name`.
void holdFile(const struct stat& file, const std::string& name);

// After the connection opened by the path had its first read: under the
// folder lock, the owner record names the file again if a closing program
// removed it meanwhile. Best effort.
void confirmWalOwner(const std::filesystem::path& path, const struct stat& file) noexcept;

// After a connection of this process to `file`, opened by `name`, closed:
// under the folder lock, the process no longer counts it; when nobody holds
// the file any more, the link goes (the closing checkpoint went through),
// and so does the owner record of a WAL that is gone.
void letGoOfFile(const std::filesystem::path& path, const std::string& name, bool viaLink, dev_t device,
                 ino_t inode) noexcept;

}  // namespace qelt::warehousefiles
