/*
 * Lets a test run itself again under the locked-keyring script and, inside such a run, find its
 * phase and unlock the keyring. Phase and password come from environment variables. The unlock is
 * two blocking D-Bus calls, where the session opened by the first is needed to wrap the password
 * for the second.
 */
#include "support/KeyringControl.h"

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qelt::test {

std::string lockedKeyringPhase() {
    const char* phase = std::getenv("QELT_KEYRING_PHASE");
    return phase != nullptr ? phase : "";
}

bool unlockLoginKeyring(std::string* why) {
    const char* password = std::getenv("QELT_KEYRING_PASSWORD");
    if (password == nullptr) {
        *why = "QELT_KEYRING_PASSWORD is not set";
        return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        *why = error->message;
        g_error_free(error);
        return false;
    }
    // A "plain" session: the password travels unencrypted on the private bus.
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    bool ok = false;
    if (opened != nullptr) {
        GVariant* output = nullptr;
        const char* session = nullptr;
        // "v" hands over a reference that is released below, but "&o" only borrows the path from
        // inside `opened`, so `opened` must live until the session path has been used.
        g_variant_get(opened, "(v&o)", &output, &session);
        // Holds session path, empty parameters, password bytes without the closing NUL, and
        // content type. The value is floating and is taken over by the call's argument tuple, so
        // it needs no unref here.
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::char_traits<char>::length(password), 1),
            "text/plain");
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        // Any reply counts as success; its contents are not looked at.
        ok = reply != nullptr;
        if (reply != nullptr) g_variant_unref(reply);
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    // A failure of either call ends here. The second call runs only if the first succeeded, so
    // `error` is still null when it is passed again, as GLib requires.
    if (!ok) {
        *why = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
    }
    g_object_unref(bus);
    return ok;
}

bool runUnderLockedKeyring(const std::string& gtestFilter) {
    const std::filesystem::path script = std::filesystem::path(QELT_TEST_DATA_DIR) / ".." / ".." / ".." / ".." /
                                         "scripts" / "with-locked-keyring.sh";
    // Names this process by its number because /proc/self would mean a process of the script. The
    // link stays valid since std::system waits for the command to end.
    const std::string command = "bash '" + script.string() + "' /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=" + gtestFilter;
    const int rc = std::system(command.c_str());
    // The exit code has meaning only after a normal exit, so a run killed by a signal counts as
    // failed.
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

}  // namespace qelt::test
