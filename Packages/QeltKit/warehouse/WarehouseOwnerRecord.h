#pragma once
// How the warehouse tells files apart, and the owner record of the WAL at a
// path (what both are for: WarehouseFileNames.h). Used by the warehouse's
// own files alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "warehouse/WarehouseFileNames.h"

namespace qelt::warehousefiles {

// The file `name` relative to `dirFd` (statx flags `flags`), with its birth
// time; false when it cannot be read.
[[nodiscard]] bool findFile(int dirFd, const char* name, int flags, FoundFile* out);
// The file at `path` itself, a link not followed.
[[nodiscard]] bool findAt(const std::string& path, FoundFile* out);

// "<dev>-<ino>" in hex.
[[nodiscard]] std::string identityText(const struct stat& st);

// The folder of `file`, and `name` in that folder.
[[nodiscard]] std::string folderOf(const std::filesystem::path& file);
[[nodiscard]] std::string inFolderOf(const std::filesystem::path& file, const std::string& name);
// The folder of `path` by identity ("" where it cannot be read).
[[nodiscard]] std::string folderIdentity(const std::filesystem::path& path);

// ".<name>-wal-owner" beside the file opened by `path`.
[[nodiscard]] std::string ownerRecordOf(const std::filesystem::path& path);
inline constexpr std::string_view kOwnerSuffix = "-wal-owner";

// Which file the WAL at a path was written for, and in which folder: one
// line of five words, "<folder> <file> <file birth> <wal> <wal birth>",
// folder, file and WAL by "<dev>-<ino>" (hex), births "<sec>.<nsec>" (hex)
// or "none". Earlier builds read the first two words alone.
struct WalOwner {
    std::string folder;
    std::string file;
    std::string fileBirth;
    std::string wal;
    std::string walBirth;
    bool operator==(const WalOwner&) const = default;
};

// Whether the WAL described by `owner` was written for `file`.
[[nodiscard]] bool ownsFile(const WalOwner& owner, const FoundFile& file);

// Whether `owner`, a record of the WAL at `path`, says that WAL is another
// file's than `file` (now at the path). A record of another folder does not:
// the folder was copied or moved whole, the file with its WAL.
[[nodiscard]] bool namesAnotherFileHere(const WalOwner& owner, const std::filesystem::path& path,
                                        const FoundFile& file);

// The record at `path`, when it describes the WAL now at the path: a WAL
// written after the record's own was removed (by a program that writes no
// record) is not judged by it.
[[nodiscard]] std::optional<WalOwner> ownerOfWalAt(const std::filesystem::path& path);

// Removes the record beside `path` when it names the file (`device`, `inode`).
void forgetWalOwner(const std::filesystem::path& path, dev_t device, ino_t inode) noexcept;

}  // namespace qelt::warehousefiles
