#include "AgentConfig/ConfigFile.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AgentConfig/TextFill.h"
#include "KorvaniTexts.h"
#include "AgentConfig/AgentConfiguration.h"
#include "core/QeltPaths.h"
#include "platform/AtomicFile.h"

namespace korvani::agentconfig::ConfigFile {
namespace fs = std::filesystem;
namespace t = ::texts::agentconfig;

namespace {

// Real configurations nest a handful of levels; the limit keeps a hostile
// file from exhausting the stack of the recursive serialiser.
constexpr int kMaxDepth = 128;
// As the kernel counts (ELOOP).
constexpr int kMaxLinkHops = 40;

struct TooDeep : std::runtime_error {
    TooDeep() : std::runtime_error("nested too deeply") {}
};

struct HoldsNul : std::runtime_error {
    explicit HoldsNul(std::size_t offset)
        : std::runtime_error("a NUL byte at offset " + std::to_string(offset)) {}
};

struct DuplicateMember : std::runtime_error {
    explicit DuplicateMember(std::string member) : std::runtime_error("duplicate member"), name(std::move(member)) {}
    std::string name;
};

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string jsonDetail(const std::exception& e) {
    std::string_view what = e.what();
    if (what.rfind("[json.exception.", 0) == 0) {
        if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether valid JSON text holds an integer beyond 64 bits: the parser keeps
// only a double's precision of it, so a rewrite would change its value.
bool hasOversizedInteger(std::string_view text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && !isDigit(c)) continue;
        const bool negative = c == '-';
        std::size_t end = negative ? i + 1 : i;
        const std::size_t digitsBegin = end;
        while (end < text.size() && isDigit(text[end])) ++end;
        const std::string_view digits = text.substr(digitsBegin, end - digitsBegin);
        bool integer = true;
        // The rest of the number token: fraction and exponent.
        while (end < text.size() && (isDigit(text[end]) || text[end] == '.' || text[end] == 'e' || text[end] == 'E' ||
                                     text[end] == '+' || text[end] == '-')) {
            integer = false;
            ++end;
        }
        if (integer) {
            const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
            if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return true;
        }
        i = end - 1;
    }
    return false;
}

void createFolder(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw AgentConfigError(fill(t::cannotCreateFolder, {folder.string(), ec.message()}));
}


enum class Duplicates { keepLast, refuse };

// The depth limit, and with Duplicates::refuse a DuplicateMember for a name
// given twice in one object (the parser would keep only the last).
nlohmann::json parseLimited(std::string_view bytes, Duplicates duplicates,
                            const std::function<bool(int, const std::string&)>& keep = {}) {
    // The reader takes a NUL byte for the end of the text: what follows it
    // would pass unread, and be lost by a rewrite.
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) throw HoldsNul(nul);
    // The member names seen so far in each object being parsed, innermost last.
    std::vector<std::unordered_set<std::string>> objects;
    return nlohmann::json::parse(bytes, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth > kMaxDepth) throw TooDeep();
        using Event = nlohmann::json::parse_event_t;
        if (keep && event == Event::key && !keep(depth, parsed.get_ref<const std::string&>())) return false;
        if (duplicates == Duplicates::keepLast) return true;
        if (event == Event::object_start) {
            objects.emplace_back();
        } else if (event == Event::object_end && !objects.empty()) {
            objects.pop_back();
        } else if (event == Event::key && !objects.empty()) {
            const auto& name = parsed.get_ref<const std::string&>();
            if (!objects.back().insert(name).second) throw DuplicateMember(name);
        }
        return true;
    });
}

// Our entry as the user would paste it into the server map.
std::string memberText(const nlohmann::json& entry) {
    return "\"" + std::string(qelt::QeltPaths::mcpServerName) +
           "\": " + entry.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The existing file's content for a rewrite, or the error that says why the
// file is left alone.
nlohmann::json parseForRewrite(const fs::path& file, std::string_view bytes, std::string_view key,
                               const nlohmann::json& entry, Syntax syntax) {
    try {
        return parseLimited(bytes, Duplicates::refuse);
    } catch (const DuplicateMember& e) {
        // The name as read may hold a NUL or look like another one.
        throw AgentConfigError(fill(t::duplicateMember, {file.string(), escapedName(e.name)}));
    } catch (const std::exception& e) {
        if (syntax == Syntax::jsonWithComments) {
            bool readableWithComments = false;
            try {
                (void)parse(withoutComments(bytes));
                readableWithComments = true;
            } catch (const std::exception&) {
            }
            if (readableWithComments)
                throw AgentConfigError(fill(t::hasComments, {file.string(), key, memberText(entry)}));
        }
        throw AgentConfigError(fill(t::notJSON, {file.string(), jsonDetail(e)}));
    }
}

// The rename needs only the folder's rights: a file the user has made
// read-only would be replaced (and stay read-only) unless refused here.
void refuseUnwritable(const fs::path& target) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0) return;
    if (errno == EACCES || errno == EPERM) throw AgentConfigError(fill(t::readOnly, {target.string()}));
    // Anything else (a read-only file system, say) shows when writing.
}

// An exclusive flock on the folder, held for the read-backup-write
// sequence. The folder, not the file: the rename replaces the file, so a
// lock on it would be on the old inode. Where the folder cannot be opened
// or its file system has no locks (some network homes), the write goes on
// without: the lock only keeps our own writers apart.
class FolderLock {
public:
    FolderLock(const fs::path& folder, const fs::path& file)
        : m_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd.get() < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return;
            if (std::chrono::steady_clock::now() >= deadline) throw AgentConfigError(fill(t::busy, {file.string()}));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    Descriptor m_fd;  // closing it releases the lock
};

bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// mkstemp's names for a temporary sibling of `destination`: ".<name>." and
// six letters or digits.
bool isTemporaryOf(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), isAlnum);
}

struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

// Which of these files a process of ours has open, by its descriptors in
// /proc. A descriptor's link is only followed (stat) when its text names a
// candidate, so a hung network mount elsewhere cannot stall the scan.
std::set<FileId> heldOpen(const std::vector<std::pair<fs::path, FileId>>& candidates) {
    std::set<FileId> held;
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec); !ec && proc != fs::directory_iterator(); proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), isDigit)) continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(proc->path() / "fd", fdError); !fdError && fd != fs::directory_iterator();
             fd.increment(fdError)) {
            std::error_code linkError;
            const std::string link = fs::read_symlink(fd->path(), linkError).string();
            if (linkError) continue;
            const bool named = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) {
                const std::string name = "/" + c.first.filename().string();
                return link.size() >= name.size() && link.compare(link.size() - name.size(), name.size(), name) == 0;
            });
            struct stat st {};
            if (named && ::stat(fd->path().c_str(), &st) == 0) held.insert({st.st_dev, st.st_ino});
        }
    }
    return held;
}

// A write killed between creating its temporary sibling and the rename
// leaves the sibling behind, as large as the file. Those no live process
// holds and older than kStaleTemporaryAge go; a failure to list or remove
// them is ignored, they harm nothing but the space they take.
void removeStaleTemporaries(const fs::path& destination) noexcept {
    try {
        const std::string prefix = "." + destination.filename().string() + ".";
        const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
        const auto now = std::chrono::system_clock::now();
        std::vector<std::pair<fs::path, FileId>> stale;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (!isTemporaryOf(it->path().filename().string(), prefix)) continue;
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) < kStaleTemporaryAge) continue;
            stale.emplace_back(it->path(), FileId{st.st_dev, st.st_ino});
        }
        if (stale.empty()) return;
        const std::set<FileId> held = heldOpen(stale);
        for (const auto& [path, id] : stale) {
            if (!held.contains(id)) ::unlink(path.c_str());
        }
    } catch (...) {
    }
}

}  // namespace

std::optional<Contents> read(const fs::path& file, std::size_t maxBytes) {
    // Non-blocking, so a FIFO in the file's place cannot hang the open.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return std::nullopt;
        throw AgentConfigError(fill(t::cannotRead, {file.string(), errnoText(err)}));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw AgentConfigError(fill(t::cannotRead, {file.string(), errnoText(errno)}));
    if (S_ISDIR(st.st_mode)) throw AgentConfigError(fill(t::cannotRead, {file.string(), errnoText(EISDIR)}));
    if (!S_ISREG(st.st_mode)) throw AgentConfigError(fill(t::cannotRead, {file.string(), fill(t::notARegularFile)}));
    if (st.st_size > static_cast<off_t>(maxBytes)) throw AgentConfigError(fill(t::tooLarge, {file.string()}));

    Contents contents;
    contents.mode = st.st_mode & 0777;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw AgentConfigError(fill(t::cannotRead, {file.string(), errnoText(errno)}));
        if (n == 0) break;
        contents.bytes.append(chunk, static_cast<std::size_t>(n));
        // The file may have grown since fstat.
        if (contents.bytes.size() > maxBytes) throw AgentConfigError(fill(t::tooLarge, {file.string()}));
    }
    return contents;
}

nlohmann::json parse(std::string_view bytes) { return parseLimited(bytes, Duplicates::keepLast); }

nlohmann::json parse(std::string_view bytes, const std::function<bool(int depth, const std::string& name)>& keep) {
    return parseLimited(bytes, Duplicates::keepLast, keep);
}

std::string withoutComments(std::string_view bytes) {
    constexpr std::size_t none = std::string::npos;
    std::string out(bytes);
    const auto at = [&](std::size_t i) { return i < out.size() ? out[i] : '\0'; };
    const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
    // The last comma seen, while only blanks and comments followed it.
    std::size_t pendingComma = none;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '"') {
            for (++i; i < out.size() && out[i] != '"'; ++i) {
                if (out[i] == '\\') ++i;
            }
            pendingComma = none;
        } else if (c == '/' && at(i + 1) == '/') {
            for (; i < out.size() && !isLineEnd(out[i]); ++i) out[i] = ' ';
        } else if (c == '/' && at(i + 1) == '*') {
            out[i] = out[i + 1] = ' ';
            for (i += 2; i < out.size(); ++i) {
                if (out[i] == '*' && at(i + 1) == '/') {
                    out[i] = out[i + 1] = ' ';
                    ++i;
                    break;
                }
                if (!isLineEnd(out[i])) out[i] = ' ';
            }
        } else if (c != ' ' && c != '\t' && !isLineEnd(c)) {
            if ((c == '}' || c == ']') && pendingComma != none) out[pendingComma] = ' ';
            pendingComma = c == ',' ? i : none;
        }
    }
    return out;
}

bool hasOurServer(const fs::path& file, std::string_view key, Syntax syntax) noexcept {
    try {
        const auto contents = read(file);
        if (!contents) return false;
        const nlohmann::json top =
            parse(syntax == Syntax::jsonWithComments ? withoutComments(contents->bytes) : contents->bytes);
        if (!top.is_object()) return false;
        const auto servers = top.find(key);
        if (servers == top.end() || !servers->is_object()) return false;
        for (const auto& member : servers->items()) {
            if (qelt::QeltPaths::isBrandServerKey(member.key())) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

fs::path resolveLinks(const fs::path& file) {
    fs::path current = file;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
        const fs::path target = fs::read_symlink(current, ec);
        if (ec) return current;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw AgentConfigError(fill(t::cannotRead, {file.string(), errnoText(ELOOP)}));
}

void writeServerEntry(const fs::path& file, std::string_view key, const nlohmann::json& entry, Backup backup,
                      Syntax syntax) {
    const fs::path target = resolveLinks(file);
    createFolder(target.parent_path());
    const FolderLock lock(target.parent_path(), file);
    const auto existing = read(target);
    if (existing) refuseUnwritable(target);

    nlohmann::json top = nlohmann::json::object();
    bool droppingContent = false;
    if (existing) {
        nlohmann::json parsed = parseForRewrite(file, existing->bytes, key, entry, syntax);
        if (hasOversizedInteger(existing->bytes)) throw AgentConfigError(fill(t::numberTooLarge, {file.string()}));
        if (parsed.is_object()) top = std::move(parsed);
        else droppingContent = true;
    }
    nlohmann::json servers = nlohmann::json::object();
    if (const auto found = top.find(key); found != top.end()) {
        if (found->is_object()) servers = std::move(*found);
        else droppingContent = true;
    }

    servers.erase(std::string(qelt::QeltPaths::legacyMCPServerName));
    servers[std::string(qelt::QeltPaths::mcpServerName)] = entry;
    top[std::string(key)] = std::move(servers);

    std::string text;
    try {
        text = top.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        throw AgentConfigError(fill(t::cannotEncode, {file.string(), jsonDetail(e)}));
    }
    // Already so (a second writer that waited for the first, or a second
    // press): a backup now would replace what the user had with our output.
    if (existing && existing->bytes == text) return;

    const fs::path backupFile = file.string() + ".bak";
    removeStaleTemporaries(target);
    removeStaleTemporaries(backupFile);
    if (existing && (backup == Backup::always || droppingContent)) {
        // The bytes just read, so the backup is exactly what was parsed.
        try {
            qelt::replaceFileAtomically(backupFile, existing->bytes, existing->mode);
        } catch (const fs::filesystem_error& e) {
            throw AgentConfigError(fill(t::cannotBackUp, {backupFile.string(), e.code().message()}));
        }
    }
    try {
        qelt::replaceFileAtomically(target, text, existing ? existing->mode : qelt::defaultNewFileMode());
    } catch (const fs::filesystem_error& e) {
        throw AgentConfigError(fill(t::cannotWrite, {file.string(), e.code().message()}));
    }
}

}  // namespace korvani::agentconfig::ConfigFile
