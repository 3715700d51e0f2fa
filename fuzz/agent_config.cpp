// An agent's MCP configuration file as we read and rewrite it: the input is
// the file the user has. Adding our server keeps every other member of a
// valid object as it was; a file we refuse (anything but one whole JSON text,
// a NUL byte anywhere included) is left byte for byte, with no file of ours
// beside it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "AgentConfig/AgentConfiguration.h"
#include "AgentConfig/ConfigFile.h"
#include "FuzzSupport.h"
#include "core/QeltPaths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kServersKey = "mcpServers";

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<json> parsed(std::string_view bytes) {
    try {
        return korvani::agentconfig::ConfigFile::parse(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every member of `before` but those we own has the same value in `after`.
void checkKept(const json& before, const json& after) {
    for (const auto& [name, value] : before.items()) {
        if (name == kServersKey) continue;
        QELT_FUZZ_CHECK(after.contains(name) && after.at(name) == value, "a member of the file lost or changed");
    }
    const auto servers = before.find(kServersKey);
    if (servers == before.end() || !servers->is_object()) return;
    for (const auto& [name, value] : servers->items()) {
        if (name == qelt::QeltPaths::mcpServerName || name == qelt::QeltPaths::legacyMCPServerName) continue;
        QELT_FUZZ_CHECK(after.at(kServersKey).contains(name) && after.at(kServersKey).at(name) == value,
                        "another server's entry lost or changed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qelt::fuzz::ScratchFolder folder;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder.path(), ignored)) fs::remove_all(entry.path(), ignored);
    const fs::path file = folder.path() / "mcp.json";
    const auto before = qelt::fuzz::bytes(data, size);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(before.data(), static_cast<std::streamsize>(before.size()));
    }

    const json entry = {{"type", "http"}, {"url", "http://127.0.0.1:18742/mcp"}};
    try {
        namespace config = korvani::agentconfig::ConfigFile;
        config::writeServerEntry(file, kServersKey, entry, config::Backup::always);
    } catch (const korvani::agentconfig::AgentConfigError&) {
        QELT_FUZZ_CHECK(contents(file) == before, "a refused file was changed");
        std::size_t files = 0;
        for (const auto& left : fs::directory_iterator(folder.path())) files += left.path() != file;
        QELT_FUZZ_CHECK(files == 0, "a refused write left a file beside the config");
        return 0;
    }
    // The reader would stop at a NUL and a rewrite drop what follows it.
    QELT_FUZZ_CHECK(before.find('\0') == std::string::npos, "a file holding a NUL byte was rewritten");
    const auto after = parsed(contents(file));
    QELT_FUZZ_CHECK(after && after->is_object(), "the written file is no JSON object");
    QELT_FUZZ_CHECK(after->at(kServersKey).at(std::string(qelt::QeltPaths::mcpServerName)) == entry,
                    "our entry was not written");
    QELT_FUZZ_CHECK(!after->at(kServersKey).contains(std::string(qelt::QeltPaths::legacyMCPServerName)),
                    "the old entry was kept");
    if (const auto original = parsed(before); original && original->is_object()) checkKept(*original, *after);
    return 0;
}
