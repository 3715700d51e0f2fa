#pragma once
// Test-only control of the gnome-keyring on the session bus, for tests that
// run under scripts/with-locked-keyring.sh: which phase this run is, and an
// unlock with the keyring's password that needs no prompt (the daemon's own
// unsupported interface, the one its login module uses).

#include <string>

namespace qelt::test {

// "seed", "locked", or empty when the test does not run under the script.
[[nodiscard]] std::string lockedKeyringPhase();
// Unlocks the login collection with QELT_KEYRING_PASSWORD. False, with the
// reason in *why, when the daemon refused.
[[nodiscard]] bool unlockLoginKeyring(std::string* why);
// Runs this test binary, limited to `gtestFilter`, under the script; true
// when both runs passed.
[[nodiscard]] bool runUnderLockedKeyring(const std::string& gtestFilter);

}  // namespace qelt::test
