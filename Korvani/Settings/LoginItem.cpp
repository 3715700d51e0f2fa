/*
 * Keeps the login setting in one desktop entry file, with no state in memory, so each query reads
 * the file again. Turning on builds the text with entryText and quoteExecArgument and replaces the
 * file; turning off deletes it. isEnabled loads the file and leaves the verdict to entryIsEnabled,
 * which works on text alone. Callers pass the path in, normally from entryPath.
 */
#include "Settings/LoginItem.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <QString>

#include "KorvaniTexts.h"
#include "core/QeltPaths.h"
#include "platform/AtomicFile.h"

namespace korvani::settings::LoginItem {

namespace fs = std::filesystem;

fs::path entryPath() {
    return qelt::QeltPaths::userConfigDirectory() / "autostart" / std::string(kFileName);
}

std::string quoteExecArgument(std::string_view argument) {
    // Inside the quotes of an Exec argument.
    std::string quoted = "\"";
    // Two passes, in this order: the second must also double the backslashes the first one added.
    // A `$` becomes `\$` and then `\\$`; a single backslash ends up as four. A percent sign passes
    // the first loop unchanged and is doubled in the second.
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Then as a desktop entry string value; '%' starts a field code.
    std::string value;
    for (const char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        case '%': value += "%%"; break;
        default: value += c;
        }
    }
    return value;
}

std::string entryText(const fs::path& program) {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=";
    text += qelt::QeltPaths::productName;
    text += "\nExec=";
    text += quoteExecArgument(program.string());
    text += "\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

namespace {

std::string_view trimmed(std::string_view s) {
    // Carriage returns count as blanks, so files with CRLF line ends parse the same way.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

QString describe(QStringView format, const fs::path& path, const std::error_code& error) {
    // Both values go in with one arg call, so a path that itself contains "%2" is not filled in
    // again.
    return format.toString().arg(QString::fromStdString(path.string()), QString::fromStdString(error.message()));
}

}  // namespace

bool entryIsEnabled(std::string_view text) {
    bool inMainGroup = false;
    std::size_t start = 0;
    // When the last line has no newline, `end` becomes the text's size and `start` one more, which
    // ends the loop. Empty text gives one blank line and the result true.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Other groups, such as desktop actions, may carry the same keys; those are skipped
            // until the main group's header comes.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        // The comparison is exact and case-sensitive, with blanks around the equals sign already
        // trimmed: "Hidden = true" turns the item off.
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

bool isEnabled(const fs::path& path) {
    std::error_code ec;
    // The error_code overload does not throw, so a missing file or an unreachable folder simply
    // reads as off.
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    return entryIsEnabled(text.str());
}

std::optional<std::string> enable(const fs::path& path, const fs::path& program) {
    if (program.empty() || !program.is_absolute()) return texts::settings::loginItemNoAppPath.toString().toStdString();
    const fs::path folder = path.parent_path();
    std::error_code ec;
    // Tested before creating, so that a folder the user already has keeps its permissions and a
    // new one gets owner-only access.
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return describe(texts::settings::loginItemWriteFailed, path, ec).toStdString();
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    try {
        // Filesystem errors become the returned text; an exception of another type leaves this
        // function and must be handled by the caller.
        qelt::replaceFileAtomically(path, entryText(program), 0644);
    } catch (const fs::filesystem_error& error) {
        return describe(texts::settings::loginItemWriteFailed, path, error.code()).toStdString();
    }
    return std::nullopt;
}

std::optional<std::string> disable(const fs::path& path) {
    std::error_code ec;
    // For a missing file remove returns false and leaves `ec` clear, so turning off twice
    // succeeds.
    fs::remove(path, ec);
    if (ec) return describe(texts::settings::loginItemRemoveFailed, path, ec).toStdString();
    return std::nullopt;
}

}  // namespace korvani::settings::LoginItem
