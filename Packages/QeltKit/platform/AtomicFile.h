#pragma once
// Replacing a file so that a reader (or a crash half-way) never meets half a
// file: the new content goes into a temporary file in the destination's own
// folder, is flushed to disk, gets its mode and is renamed over the
// destination. A failure leaves the destination as it was and removes the
// temporary file.
//
// The rename replaces the destination's directory entry: a destination that
// is a symbolic link is replaced by a plain file. Callers that must write
// through a link resolve it first.
//
// Thread contract: plain functions, callable from any thread.

#include <filesystem>
#include <string_view>

#include <sys/types.h>

namespace qelt {

// Throws std::filesystem::filesystem_error naming the file that failed.
void replaceFileAtomically(const std::filesystem::path& destination, std::string_view content, mode_t mode);
void copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& destination, mode_t mode);

// The permission bits a file newly created by this process gets: 0666 less
// the umask.
[[nodiscard]] mode_t defaultNewFileMode();

}  // namespace qelt
