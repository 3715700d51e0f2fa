#pragma once
// Running a command line the way the user's terminal would: through the
// user's login shell, so it sees the PATH their profile builds (Debian's
// /etc/profile resets PATH; tools such as `claude` are found only after
// ~/.profile has added their folder).
//
// Thread contract: plain functions, callable from any thread; run() blocks
// until the command ends or its deadline passes.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvani::agentconfig::LoginShell {

// The shell to use for the password database's shell `passwdShell`: itself
// when it is an executable sh, bash, dash, zsh or ksh given by absolute path
// (they all take -l and -c), else /bin/bash.
[[nodiscard]] std::filesystem::path shellFor(std::string_view passwdShell);
// shellFor() of the current user's entry.
[[nodiscard]] std::filesystem::path userShell();

struct Output {
    // Trimmed of white space at both ends: for run(), standard output and
    // error together; for runWithoutProfileOutput(), the command's standard
    // output alone. Empty when the shell could not start, the output is not
    // UTF-8, or the deadline passed.
    std::string text;
    // runWithoutProfileOutput() only: the command's standard error, trimmed
    // and empty as `text` is.
    std::string errors;
    bool timedOut = false;
    // The shell's exit status (128 + the signal that ended it); -1 when it
    // could not start or was killed at the deadline.
    int exitStatus = -1;

    // What the command said on both streams, for a message.
    [[nodiscard]] std::string said() const;
};

// Runs `<shell> -lc <command>` with the command as one argument, standard
// output and error in one pipe, standard input on /dev/null, in a process
// group of its own that is killed when `deadline` passes.
[[nodiscard]] Output run(std::string_view command, std::chrono::milliseconds deadline,
                         const std::filesystem::path& shell = userShell());

// run(), with exactly what the command itself prints, each stream apart:
// whatever the login profile prints (a greeting, lines that look like the
// command's, megabytes of it), wherever it sends the shell's streams (into
// each other, a log, a `tee`), whatever descriptors it opens, copies or
// closes, traces of the shell's own commands (`set -x`) and what the
// profile's traps print are left out, also from the UTF-8 check and the
// output limit, and nothing of the command's reaches a file the profile
// opened. The traps do not run around the command; the profile's EXIT
// trap runs when the shell ends, as after a terminal's login. The call
// ends with the shell, however long a program the profile left in the
// background lives. A profile that ends the shell before the command runs
// gives no output.
[[nodiscard]] Output runWithoutProfileOutput(std::string_view command, std::chrono::milliseconds deadline,
                                             const std::filesystem::path& shell = userShell());

// The path `command -v` printed: ksh quotes one that holds a blank or
// another special character as a single word ('...', or $'...' with
// backslash escapes, \x[HH] among them), which is read back here; any other
// text stands as it is.
[[nodiscard]] std::string printedPath(std::string_view text);

// `text` as one single-quoted shell word; a quote inside is written '\''.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace korvani::agentconfig::LoginShell
