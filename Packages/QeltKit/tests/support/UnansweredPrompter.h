#pragma once
// A stand-in for the desktop's keyring prompter (the program that draws
// gnome-keyring's password dialog), for tests under
// scripts/with-locked-keyring.sh: it takes the prompter's name on the session
// bus before the keyring asks for one, lets the keyring put its unlock
// prompt up, and never answers it, as a user away from the screen would,
// unless the test declines it. It runs on a thread and a connection of its
// own, so it answers the keyring whatever the test's threads wait on.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace qelt::test {

class UnansweredPrompter {
public:
    UnansweredPrompter();
    ~UnansweredPrompter();
    UnansweredPrompter(const UnansweredPrompter&) = delete;
    UnansweredPrompter& operator=(const UnansweredPrompter&) = delete;

    // Whether it holds the prompter's name; else why not, in *why.
    [[nodiscard]] bool ready(std::string* why) const;
    // Waits until the keyring has shown a prompt (the user would see it
    // now); false when none came within `limit`.
    [[nodiscard]] bool waitForPrompt(std::chrono::seconds limit);
    // How many prompts the keyring has shown.
    [[nodiscard]] int prompts() const;
    // Answers the prompt that is up as its cancel button does.
    void decline();

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace qelt::test
