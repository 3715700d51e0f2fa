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
    // Standard output and error together, trimmed of white space at both
    // ends; empty when the shell could not start, the output is not UTF-8,
    // or the deadline passed.
    std::string text;
    bool timedOut = false;
    // The shell's exit status (128 + the signal that ended it); -1 when it
    // could not start or was killed at the deadline.
    int exitStatus = -1;
};

// Runs `<shell> -lc <command>` with the command as one argument, standard
// output and error in one pipe, standard input on /dev/null, in a process
// group of its own that is killed when `deadline` passes.
[[nodiscard]] Output run(std::string_view command, std::chrono::milliseconds deadline,
                         const std::filesystem::path& shell = userShell());

// run(), with only what the command itself prints: whatever the login
// profile prints first (a greeting, a `fortune`, lines that look like the
// command's, a last line without a line feed) is left out, also from the
// UTF-8 check. A profile that ends the shell before the command runs gives
// no output.
[[nodiscard]] Output runWithoutProfileOutput(std::string_view command, std::chrono::milliseconds deadline,
                                             const std::filesystem::path& shell = userShell());

// `text` as one single-quoted shell word; a quote inside is written '\''.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace korvani::agentconfig::LoginShell
