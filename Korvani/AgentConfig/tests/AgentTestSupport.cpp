#include "AgentTestSupport.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

#include "AgentConfig/LoginShell.h"
#include "platform/Process.h"
#include "support/TempWarehouse.h"

namespace korvani::agentconfig::test {

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& file, std::string_view content, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    ::chmod(file.c_str(), mode);
}

mode_t modeOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

AgentHome::AgentHome()
    : m_root(qelt::makeUniqueTempDir("korvani-agents")), m_home(m_root / "home dir's \xC3\xBC"), m_bin(m_root / "fake bin") {
    fs::create_directories(m_home);
    fs::create_directories(m_bin);
    m_envHome = std::make_unique<qelt::test::ScopedEnv>("HOME", m_home.string());
    m_envConfig = std::make_unique<qelt::test::ScopedEnv>("XDG_CONFIG_HOME", configHome().string());
    m_envData = std::make_unique<qelt::test::ScopedEnv>("XDG_DATA_HOME", dataHome().string());
    m_envClaudeConfig = std::make_unique<qelt::test::ScopedEnv>("CLAUDE_CONFIG_DIR", std::nullopt);
    m_envMcpTimeout = std::make_unique<qelt::test::ScopedEnv>("MCP_TIMEOUT", std::nullopt);
    // bash and sh read ~/.profile, zsh ~/.zprofile.
    const std::string profile = "PATH=" + LoginShell::quoted(m_bin.string()) + ":\"$PATH\"; export PATH\n";
    writeFile(m_home / ".profile", profile);
    writeFile(m_home / ".zprofile", profile);
}

AgentHome::~AgentHome() {
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

void AgentHome::addProgram(const std::string& name, const std::string& body) const {
    writeFile(m_bin / name, "#!/bin/sh\n" + body + "\n", 0755);
}

namespace {

// The start of every fake `claude`: logs its arguments, then picks by the first two.
std::string claudeLogAndCase(const fs::path& calls) {
    return "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> " + LoginShell::quoted(calls.string()) +
           "; echo >> " + LoginShell::quoted(calls.string()) +
           "\n"
           "case \"$1 $2\" in\n";
}

// The stateful fake, as the real command line behaves:
//  - entries live in three scopes: "local" (private to the folder the command
//    runs in), "project" (the nearest .mcp.json from that folder up) and
//    "user";
//  - `mcp get <name>` shows the entry that wins, local over project over
//    user, with its "Scope:", "Command:" and "Args:" lines; `mcp list` shows
//    the winner per name (ours, and those of the user's other entries) and
//    warns when more than one scope holds it;
//  - both check the winner's server first: in a folder it has not trusted
//    (any but the home folder) they say "Not checked" instead, and a server
//    set to hang (see setClaudeServerHangs) holds them up;
//  - `mcp add [-s|--scope <scope>] <name> -- <command> [<args>]` writes the
//    local scope unless told otherwise and refuses a name the scope already
//    holds;
//  - `mcp remove <name> [-s|--scope <scope>]` removes from that scope (for
//    the project it edits the .mcp.json of the folder it runs in, not a
//    parent's); without a scope it refuses a name held in more than one;
//  - after each change it rewrites its user configuration (kClaudeJsonWriter),
//    .claude.json in $CLAUDE_CONFIG_DIR or else the home folder, where the
//    real one keeps its user entries and lists its local ones by folder.
// An entry is a file holding its command, beside a "<file>.args" holding its
// arguments (blank separated) when it has any. The .mcp.json it reads is the
// one-line form projectMcpJson() writes.
constexpr std::string_view kStatefulClaude = R"SH(S=@STATE@
mkdir -p "$S"
here=$(pwd -P)
enc() { printf '%s' "$1" | sed 's/%/%25/g; s|/|%2F|g'; }
verb=$2; shift 2
scope=; name=; cmd=; args=; rest=
while [ $# -gt 0 ]; do
  if [ -n "$rest" ]; then if [ -z "$cmd" ]; then cmd=$1; else args="${args:+$args }$1"; fi; shift; continue; fi
  case $1 in
    -s|--scope) scope=$2; shift 2; continue;;
    --scope=*) scope=${1#--scope=};;
    --) rest=1;;
    -*) ;;
    *) [ -z "$name" ] && name=$1;;
  esac
  shift
done
file() { case $1 in user) printf '%s' "$S/user-$name";; local) printf '%s' "$S/local-$(enc "$here")-$name";; esac; }
projectfile() {
  d=$here
  while :; do
    [ -f "$d/.mcp.json" ] && { printf '%s' "$d/.mcp.json"; return 0; }
    [ "$d" = / ] && return 1
    d=$(dirname "$d")
  done
}
entry() {
  case $1 in
    project) p=$(projectfile) || return 1
      c=$(sed -n "s/.*\"$name\": {\"command\": \"\([^\"]*\)\".*/\1/p" "$p"); [ -n "$c" ] && printf '%s' "$c";;
    *) f=$(file "$1"); [ -f "$f" ] && cat "$f";;
  esac
}
entryargs() { case $1 in project) ;; *) f=$(file "$1"); [ -f "$f.args" ] && cat "$f.args";; esac; return 0; }
winner() {
  for sc in local project user; do
    if c=$(entry $sc); then w_scope=$sc; w_cmd=$c; w_args=$(entryargs $sc); return 0; fi
  done
  return 1
}
trusted() { [ "$here" = "$(cd "$HOME" && pwd -P)" ]; }
# The health check of the winner: its words, after the server had its time.
health() {
  trusted || { echo '- Not checked (folder not trusted; run `claude` here)'; return; }
  [ -f "$S/hang-command" ] && [ "$w_cmd" = "$(cat "$S/hang-command")" ] && sleep "$(cat "$S/hang-seconds")"
  printf '\342\234\227 Failed to connect\n'
}
label() {
  case $1 in
    local) echo 'Local config (private to you in this project)';;
    project) echo 'Project config (shared via .mcp.json)';;
    user) echo 'User config (available in all your projects)';;
  esac
}
case $verb in
list)
  echo 'Checking MCP server health...'; echo
  names='korvani brantwell'
  for f in "$S"/user-*; do
    [ -f "$f" ] || continue
    case $f in *.args) continue;; esac
    case " $names " in *" ${f##*/user-} "*) ;; *) names="$names ${f##*/user-}";; esac
  done
  for name in $names; do
    winner || continue
    h=$(health)
    if trusted; then printf '%s: %s %s - %s\n' "$name" "$w_cmd" "$w_args" "$h"
    else printf '%s: %s%s - %s\n' "$name" "$w_cmd" "${w_args:+ $w_args}" "$h"; fi
    n=0; for sc in local project user; do entry $sc >/dev/null && n=$((n+1)); done
    [ $n -gt 1 ] && printf '\342\232\240 [Conflicting scopes] %s is set in %s scopes; the %s entry is used\n' "$name" $n "$w_scope"
  done
  exit 0;;
get)
  winner || { echo "No MCP server found with name: $name" >&2; exit 1; }
  printf '%s:\n  Scope: %s\n  Status: %s\n' "$name" "$(label $w_scope)" "$(health)"
  case $w_cmd in
    http*) printf '  Type: http\n  URL: %s\n' "$w_cmd";;
    *) printf '  Type: stdio\n  Command: %s\n  Args: %s\n  Environment:\n' "$w_cmd" "$w_args";;
  esac
  printf '\nTo remove this server, run: claude mcp remove "%s" -s %s\n' "$name" "$w_scope";;
add)
  sc=${scope:-local}
  if entry $sc >/dev/null; then echo "MCP server $name already exists in $sc config" >&2; exit 1; fi
  case $sc in
    project) printf '{"mcpServers": {"%s": {"command": "%s", "args": []}}}\n' "$name" "$cmd" > .mcp.json;;
    *) f=$(file $sc); printf '%s' "$cmd" > "$f"; [ -n "$args" ] && printf '%s' "$args" > "$f.args";;
  esac
  sh @WRITER@
  echo "Added stdio MCP server $name with command: $cmd $args to $sc config";;
remove)
  if [ -z "$scope" ]; then
    found=; for sc in local project user; do entry $sc >/dev/null && found="$found $sc"; done
    set -- $found
    [ $# -eq 0 ] && { echo "No MCP server found with name: $name" >&2; exit 1; }
    [ $# -gt 1 ] && { echo "MCP server \"$name\" exists in multiple scopes:$found. Use -s to pick one." >&2; exit 1; }
    scope=$1
  fi
  if [ "$scope" = project ]; then
    grep -q "\"$name\": {" .mcp.json 2>/dev/null || { echo "No MCP server named $name in .mcp.json" >&2; exit 1; }
  else
    entry $scope >/dev/null || { echo "No $scope-scoped MCP server found with name: $name" >&2; exit 1; }
  fi
  if [ ! -f "$S/keeps-removed-entries" ]; then
    case $scope in
      project) printf '{"mcpServers": {}}\n' > .mcp.json;;
      *) f=$(file $scope); rm -f "$f" "$f.args";;
    esac
  fi
  sh @WRITER@
  echo "Removed MCP server \"$name\" from $scope config";;
*) echo "error: unknown command $verb" >&2; exit 1;;
esac)SH";

// Writes .claude.json as the real command line keeps it, from the fake's
// entries: the user's under "mcpServers", each local one under "projects" →
// <folder> → "mcpServers", beside the other things the real file keeps for
// a project. (Folder names
// and commands with a quote or a backslash are escaped; control characters
// are not.)
constexpr std::string_view kClaudeJsonWriter = R"SH(S=@STATE@
dec() { printf '%s' "$1" | sed 's|%2F|/|g; s/%25/%/g'; }
js() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }
server() {
  c=$(cat "$1")
  case $c in http*) printf '{"type": "http", "url": "%s"}' "$(js "$c")"; return;; esac
  printf '{"type": "stdio", "command": "%s", "args": [' "$(js "$c")"
  sep=; if [ -f "$1.args" ]; then for a in $(cat "$1.args"); do printf '%s"%s"' "$sep" "$(js "$a")"; sep=', '; done; fi
  printf '], "env": {}}'
}
{
  printf '{"numStartups": 3, "tipsHistory": {"x": 1}, "projects": {'
  sep=
  for f in "$S"/local-*; do
    [ -f "$f" ] || continue
    case $f in *.args) continue;; esac
    b=${f##*/}; name=${b##*-}; folder=${b#local-}; folder=${folder%-*}
    printf '%s"%s": {"allowedTools": [], "history": [{"display": "/mcp", "pastedContents": {}}], "mcpServers": {"%s": %s}, "hasTrustDialogAccepted": true}' \
      "$sep" "$(js "$(dec "$folder")")" "$name" "$(server "$f")"
    sep=', '
  done
  printf '}, "mcpServers": {'
  sep=
  for f in "$S"/user-*; do
    [ -f "$f" ] || continue
    case $f in *.args) continue;; esac
    b=${f##*/}
    printf '%s"%s": %s' "$sep" "${b#user-}" "$(server "$f")"
    sep=', '
  done
  printf '}}\n'
} > "${CLAUDE_CONFIG_DIR:-$HOME}/.claude.json"
)SH";

std::string encodedFolder(const fs::path& folder) {
    std::string out;
    for (const char c : folder.string()) {
        if (c == '%') out += "%25";
        else if (c == '/') out += "%2F";
        else out += c;
    }
    return out;
}

}  // namespace

fs::path AgentHome::claudeState() const { return m_root / "claude-state"; }
fs::path AgentHome::claudeJsonWriter() const { return m_root / "write-claude-json"; }

void AgentHome::addStatefulClaude(const std::optional<std::string>& userCommand) const {
    std::error_code ec;
    fs::remove_all(claudeState(), ec);
    fs::create_directories(claudeState());
    const std::string state = LoginShell::quoted(claudeState().string());
    std::string writer(kClaudeJsonWriter);
    writer.replace(writer.find("@STATE@"), 7, state);
    writeFile(claudeJsonWriter(), writer);
    std::string script(kStatefulClaude);
    script.replace(script.find("@STATE@"), 7, state);
    for (std::size_t at; (at = script.find("@WRITER@")) != std::string::npos;)
        script.replace(at, 8, LoginShell::quoted(claudeJsonWriter().string()));
    addProgram("claude", claudeLogAndCase(claudeCalls()) + "mcp*) ;; esac\n" + script);
    setClaudeEntry("user", userCommand);
}

fs::path AgentHome::claudeEntryFile(std::string_view scope, const fs::path& folder) const {
    const std::string name(scope == "local"
                               ? "local-" + encodedFolder(fs::canonical(folder.empty() ? fs::current_path() : folder)) +
                                     "-korvani"
                               : "user-korvani");
    return claudeState() / name;
}

void AgentHome::setClaudeEntry(std::string_view scope, const std::optional<std::string>& command,
                               const fs::path& folder, const std::string& args) const {
    const fs::path file = claudeEntryFile(scope, folder);
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(file.string() + ".args", ec);
    if (command) writeFile(file, *command);
    if (command && !args.empty()) writeFile(file.string() + ".args", args);
    writeClaudeJson();
}

void AgentHome::addClaudeUserEntry(const std::string& name, const std::string& command) const {
    writeFile(claudeState() / ("user-" + name), command);
    writeClaudeJson();
}

void AgentHome::writeClaudeJson() const {
    // In the login shell, where the fake runs: its profile may name the
    // configuration folder.
    const LoginShell::Output written =
        LoginShell::run("sh " + LoginShell::quoted(claudeJsonWriter().string()), std::chrono::seconds(20));
    if (written.exitStatus != 0) throw std::runtime_error("could not write .claude.json: " + written.text);
}

void AgentHome::setClaudeServerHangs(const std::string& command, int seconds) const {
    writeFile(claudeState() / "hang-command", command);
    writeFile(claudeState() / "hang-seconds", std::to_string(seconds));
}

std::optional<std::string> AgentHome::claudeEntry(std::string_view scope, const fs::path& folder) const {
    const fs::path file = claudeEntryFile(scope, folder);
    if (!fs::exists(file)) return std::nullopt;
    return readFile(file);
}

void AgentHome::setClaudeKeepsRemovedEntries(bool keeps) const {
    std::error_code ec;
    if (keeps) writeFile(claudeState() / "keeps-removed-entries", "");
    else fs::remove(claudeState() / "keeps-removed-entries", ec);
}

std::string AgentHome::projectMcpJson(const std::string& command) {
    return "{\"mcpServers\": {\"korvani\": {\"command\": \"" + command + "\", \"args\": []}}}\n";
}

void AgentHome::addFakeClaude(const std::string& listOutput, const std::string& addBody) const {
    writeFile(m_root / "claude-list", listOutput);
    addProgram("claude", claudeLogAndCase(claudeCalls()) +
                             "'mcp list') cat " +
                             LoginShell::quoted((m_root / "claude-list").string()) +
                             ";;\n"
                             "'mcp add') " +
                             (addBody.empty() ? std::string(":") : addBody) +
                             ";;\n"
                             "*) echo \"error: unknown command $2\" >&2; exit 1;;\n"
                             "esac");
}

std::vector<std::vector<std::string>> AgentHome::claudeCallLog() const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(readFile(claudeCalls()));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> args;
        std::size_t begin = 0;
        for (std::size_t end; (end = line.find('\x1f', begin)) != std::string::npos; begin = end + 1)
            args.push_back(line.substr(begin, end - begin));
        calls.push_back(args);
    }
    return calls;
}

AgentConfigOptions AgentHome::options() const {
    AgentConfigOptions options;
    options.shellDeadline = std::chrono::seconds(20);
    options.claudeDeadline = std::chrono::seconds(20);
    options.vsCodeInstallPlaces = std::vector<fs::path>{vsCodeInstallPlace()};
    options.vsCodeFlatpakInstallPlaces = std::vector<fs::path>{vsCodeFlatpakInstallPlace()};
    const fs::path server = m_root / "build" / "qelt-mcp";
    if (!fs::exists(server)) writeFile(server, "#!/bin/sh\necho server\n", 0755);
    options.serverSource = server;
    return options;
}

bool AgentHome::onSystemLoginPath(const std::string& name) {
    static std::map<std::string, bool> known;
    if (auto it = known.find(name); it != known.end()) return it->second;
    const fs::path bare = qelt::makeUniqueTempDir("korvani-bare-home");
    bool found = false;
    {
        qelt::test::ScopedEnv home("HOME", bare.string());
        found = !LoginShell::run("command -v " + name, std::chrono::seconds(20)).text.empty();
    }
    fs::remove_all(bare);
    return known[name] = found;
}

}  // namespace korvani::agentconfig::test
