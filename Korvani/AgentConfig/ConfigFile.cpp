#include "AgentConfig/ConfigFile.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AgentConfig/AgentConfigTexts.h"
#include "AgentConfig/AgentConfiguration.h"
#include "core/QeltPaths.h"
#include "platform/AtomicFile.h"

namespace korvani::ConfigFile {
namespace fs = std::filesystem;
namespace texts = AgentConfigTexts;

namespace {

// Real configurations nest a handful of levels; the limit keeps a hostile
// file from exhausting the stack of the recursive serialiser.
constexpr int kMaxDepth = 128;
// As the kernel counts (ELOOP).
constexpr int kMaxLinkHops = 40;

struct TooDeep : std::runtime_error {
    TooDeep() : std::runtime_error("nested too deeply") {}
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
    if (ec) throw AgentConfigError(texts::cannotCreateFolder(folder.string(), ec.message()));
}

}  // namespace

std::optional<Contents> read(const fs::path& file) {
    // Non-blocking, so a FIFO in the file's place cannot hang the open.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return std::nullopt;
        throw AgentConfigError(texts::cannotRead(file.string(), errnoText(err)));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw AgentConfigError(texts::cannotRead(file.string(), errnoText(errno)));
    if (S_ISDIR(st.st_mode)) throw AgentConfigError(texts::cannotRead(file.string(), errnoText(EISDIR)));
    if (!S_ISREG(st.st_mode)) throw AgentConfigError(texts::cannotRead(file.string(), texts::notARegularFile));
    if (st.st_size > static_cast<off_t>(kMaxBytes)) throw AgentConfigError(texts::tooLarge(file.string()));

    Contents contents;
    contents.mode = st.st_mode & 0777;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw AgentConfigError(texts::cannotRead(file.string(), errnoText(errno)));
        if (n == 0) break;
        contents.bytes.append(chunk, static_cast<std::size_t>(n));
        // The file may have grown since fstat.
        if (contents.bytes.size() > kMaxBytes) throw AgentConfigError(texts::tooLarge(file.string()));
    }
    return contents;
}

nlohmann::json parse(std::string_view bytes) {
    return nlohmann::json::parse(bytes, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxDepth) throw TooDeep();
        return true;
    });
}

bool hasOurServer(const fs::path& file, std::string_view key) noexcept {
    try {
        const auto contents = read(file);
        if (!contents) return false;
        const nlohmann::json top = parse(contents->bytes);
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
    throw AgentConfigError(texts::cannotRead(file.string(), errnoText(ELOOP)));
}

void writeServerEntry(const fs::path& file, std::string_view key, const nlohmann::json& entry, Backup backup) {
    const fs::path target = resolveLinks(file);
    const auto existing = read(target);

    nlohmann::json top = nlohmann::json::object();
    bool droppingContent = false;
    if (existing) {
        nlohmann::json parsed;
        try {
            parsed = parse(existing->bytes);
        } catch (const std::exception& e) {
            throw AgentConfigError(texts::notJSON(file.string(), jsonDetail(e)));
        }
        if (hasOversizedInteger(existing->bytes)) throw AgentConfigError(texts::numberTooLarge(file.string()));
        if (parsed.is_object()) top = std::move(parsed);
        else droppingContent = true;
    }
    nlohmann::json servers = nlohmann::json::object();
    if (const auto found = top.find(key); found != top.end()) {
        if (found->is_object()) servers = std::move(*found);
        else droppingContent = true;
    }

    if (existing && (backup == Backup::always || droppingContent)) {
        // The bytes just read, so the backup is exactly what was parsed.
        const fs::path backupFile = file.string() + ".bak";
        try {
            qelt::replaceFileAtomically(backupFile, existing->bytes, existing->mode);
        } catch (const fs::filesystem_error& e) {
            throw AgentConfigError(texts::cannotBackUp(backupFile.string(), e.code().message()));
        }
    }

    servers.erase(std::string(qelt::QeltPaths::legacyMCPServerName));
    servers[std::string(qelt::QeltPaths::mcpServerName)] = entry;
    top[std::string(key)] = std::move(servers);

    std::string text;
    try {
        text = top.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        throw AgentConfigError(texts::cannotEncode(file.string(), jsonDetail(e)));
    }
    createFolder(target.parent_path());
    try {
        qelt::replaceFileAtomically(target, text, existing ? existing->mode : qelt::defaultNewFileMode());
    } catch (const fs::filesystem_error& e) {
        throw AgentConfigError(texts::cannotWrite(file.string(), e.code().message()));
    }
}

}  // namespace korvani::ConfigFile
