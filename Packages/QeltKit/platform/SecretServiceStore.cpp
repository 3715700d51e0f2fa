// The system secret store: generic-password items in the Secret Service
// (gnome-keyring, KeePassXC, ...) over the D-Bus session bus, via libsecret.
//
// Items carry the attributes service, account and access_group under our own
// schema; values are raw bytes (application/octet-stream), so a value may
// hold 0x00. The Secret Service has no atomic "create unless present", so
// add() searches, creates, then searches again: when a racing process
// created the same item, the oldest item wins everywhere (copy() reads the
// same one) and the loser removes its own and answers DuplicateItem.
//
// A locked keyring is not an empty one: searches match the attributes alone
// (a locked gnome-keyring cannot match the schema name), a locked item or a
// locked default collection gets one unlock request (on a desktop the
// keyring shows its own prompt), and what stays locked is reported as
// locked, never as "not found".
//
// The wait for the answer to that prompt ends when the store's prompts are
// cancelled (a quit), with Cancelled. libsecret's own wait cannot serve
// here: its cancellation asks the keyring to dismiss the prompt and waits
// for the reply on the cancelling thread's loop (a quitting main thread runs
// none), and gnome-keyring 42 aborts when an unlock prompt is dismissed
// over D-Bus. So the unlock is asked for over D-Bus directly (Unlock, then
// Prompt) and its Completed signal is awaited on a loop of our own, which
// also ends at a cancel or when the keyring leaves the bus. A wait that was
// cancelled leaves the prompt to the keyring: answering it later only
// unlocks the keyring.

#include <libsecret/secret.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/SecretStore.h"

namespace qelt {

namespace {

constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.brantwell.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The same attributes without the schema name: items are still created with
// it (other tools show them by it), but a locked gnome-keyring keeps the name
// where a search cannot see it, so matching on it finds nothing there.
const SecretSchema* searchSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s = *itemSchema();
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        return s;
    }();
    return &schema;
}

// Small owners for the GLib objects handed to us.
struct GErrorPtr {
    GError* e = nullptr;
    ~GErrorPtr() { g_clear_error(&e); }
    GError** out() { g_clear_error(&e); return &e; }
    [[nodiscard]] std::string message() const { return e != nullptr && e->message != nullptr ? e->message : "unknown error"; }
};

template <class T>
struct GObjectPtr {
    T* p = nullptr;
    GObjectPtr() = default;
    explicit GObjectPtr(T* raw) : p(raw) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        if (this != &o) {
            if (p != nullptr) g_object_unref(p);
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }
    ~GObjectPtr() { if (p != nullptr) g_object_unref(p); }
    T* get() const { return p; }
};

struct AttributesPtr {
    GHashTable* table;
    explicit AttributesPtr(const SecretItemKey& key)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free)) {
        g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(key.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), g_strdup(key.account.c_str()));
        g_hash_table_insert(table, const_cast<char*>("access_group"), g_strdup(key.accessGroup.c_str()));
    }
    AttributesPtr(const AttributesPtr&) = delete;
    AttributesPtr& operator=(const AttributesPtr&) = delete;
    ~AttributesPtr() { g_hash_table_unref(table); }
};

struct SecretValuePtr {
    SecretValue* v = nullptr;
    explicit SecretValuePtr(SecretValue* raw) : v(raw) {}
    SecretValuePtr(const SecretValuePtr&) = delete;
    SecretValuePtr& operator=(const SecretValuePtr&) = delete;
    ~SecretValuePtr() { if (v != nullptr) secret_value_unref(v); }
};

std::string objectPath(SecretItem* item) {
    const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    return path != nullptr ? path : "";
}

// The item every reader agrees on when several share one key: the oldest,
// then the lowest object path (the service numbers its items in order).
bool olderThan(SecretItem* a, SecretItem* b) {
    const guint64 ca = secret_item_get_created(a), cb = secret_item_get_created(b);
    if (ca != cb) return ca < cb;
    const std::string pa = objectPath(a), pb = objectPath(b);
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    return pa < pb;
}

constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

// The wait for a prompt's answer, read and changed only on the waiting
// thread (its signals and the cancel come through its own loop).
struct PromptWait {
    bool finished = false;
    bool cancelled = false;
    bool keyringLeft = false;
    int unlocked = 0;       // objects the answer unlocked
    int subscriptions = 0;  // whose last callback has not run yet
};

void onPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    auto* wait = static_cast<PromptWait*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
    gboolean dismissed = FALSE;
    GVariant* result = nullptr;
    g_variant_get(parameters, "(bv)", &dismissed, &result);
    if (!dismissed && g_variant_is_of_type(result, G_VARIANT_TYPE("ao"))) {
        wait->unlocked = static_cast<int>(g_variant_n_children(result));
    }
    g_variant_unref(result);
    wait->finished = true;
}

void onKeyringOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto* wait = static_cast<PromptWait*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* oldOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, &oldOwner, nullptr);
    // The keyring that holds our prompt left: no answer will come.
    if (oldOwner != nullptr && *oldOwner != '\0') {
        wait->keyringLeft = true;
        wait->finished = true;
    }
}

void onSubscriptionGone(gpointer data) { --static_cast<PromptWait*>(data)->subscriptions; }

gboolean onPromptsCancelled(GCancellable*, gpointer data) {
    auto* wait = static_cast<PromptWait*>(data);
    wait->cancelled = true;
    wait->finished = true;
    return G_SOURCE_REMOVE;
}

class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore() : m_stop(g_cancellable_new()) {}
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;
    ~SecretServiceStore() override { g_object_unref(m_stop); }

    void cancelPrompts() override { g_cancellable_cancel(m_stop); }

    SecretResult add(const SecretItemKey& key, const SecretBytes& value) override {
        std::lock_guard lock(mutex());
        Session s;
        if (SecretResult r = connect(s); !r.ok()) return r;
        std::vector<GObjectPtr<SecretItem>> existing;
        if (SecretResult r = searchUnlocked(s, key, existing, m_stop); !r.ok()) return r;
        if (!existing.empty()) return SecretStatus::DuplicateItem;

        GErrorPtr err;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            s.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, err.out()));
        if (collection.get() == nullptr) {
            if (err.e != nullptr) return fail(err.e, "find the keyring's default collection");
            return SecretResult(SecretStatus::NotAvailable,
                                "The system keyring has no default collection to store secrets in. Create a default "
                                "keyring (for example \"Login\") in your keyring manager, unlock it, and try again.");
        }
        if (secret_collection_get_locked(collection.get())) return lockedFailure();

        SecretValuePtr secret(secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                               static_cast<gssize>(value.size()), kContentType));
        const std::string label = "Korvani: " + key.service + " (" + key.account + ")";
        GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), itemSchema(), AttributesPtr(key).table,
                                                               label.c_str(), secret.v, SECRET_ITEM_CREATE_NONE,
                                                               nullptr, err.out()));
        if (created.get() == nullptr) return fail(err.e, "store the secret");

        // Settle a race with another process adding the same key.
        std::vector<GObjectPtr<SecretItem>> after;
        if (SecretResult r = search(s, key, after); !r.ok()) return r;
        SecretItem* winner = pickWinner(after);
        if (winner != nullptr && objectPath(winner) != objectPath(created.get())) {
            secret_item_delete_sync(created.get(), nullptr, err.out());
            return SecretStatus::DuplicateItem;
        }
        return SecretStatus::Success;
    }

    SecretResult copy(const SecretItemKey& key, SecretBytes* out) override {
        std::lock_guard lock(mutex());
        Session s;
        if (SecretResult r = connect(s); !r.ok()) return r;
        std::vector<GObjectPtr<SecretItem>> items;
        if (SecretResult r = searchUnlocked(s, key, items, m_stop); !r.ok()) return r;
        SecretItem* item = pickWinner(items);
        if (item == nullptr) return SecretStatus::ItemNotFound;
        GErrorPtr err;
        if (!secret_item_load_secret_sync(item, nullptr, err.out())) return fail(err.e, "read the secret");
        SecretValuePtr secret(secret_item_get_secret(item));
        if (secret.v == nullptr) {
            return SecretResult(SecretStatus::Failed, "The system keyring returned no secret for the item \"" +
                                                          key.service + "\". Unlock the keyring and try again.");
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret.v, &length);
        if (out != nullptr) out->assign(reinterpret_cast<const std::uint8_t*>(bytes),
                                        reinterpret_cast<const std::uint8_t*>(bytes) + length);
        return SecretStatus::Success;
    }

    SecretResult update(const SecretItemKey& key, const SecretBytes& value) override {
        std::lock_guard lock(mutex());
        Session s;
        if (SecretResult r = connect(s); !r.ok()) return r;
        std::vector<GObjectPtr<SecretItem>> items;
        if (SecretResult r = searchUnlocked(s, key, items, m_stop); !r.ok()) return r;
        if (items.empty()) return SecretStatus::ItemNotFound;
        SecretValuePtr secret(secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                               static_cast<gssize>(value.size()), kContentType));
        // Every copy of the key gets the value, so no reader sees an old one.
        for (auto& item : items) {
            GErrorPtr err;
            if (!secret_item_set_secret_sync(item.get(), secret.v, nullptr, err.out())) {
                return fail(err.e, "update the secret");
            }
        }
        return SecretStatus::Success;
    }

    SecretResult remove(const SecretItemKey& key) override {
        std::lock_guard lock(mutex());
        Session s;
        if (SecretResult r = connect(s); !r.ok()) return r;
        std::vector<GObjectPtr<SecretItem>> items;
        if (SecretResult r = searchUnlocked(s, key, items, m_stop); !r.ok()) return r;
        if (items.empty()) return SecretStatus::ItemNotFound;
        for (auto& item : items) {
            GErrorPtr err;
            if (!secret_item_delete_sync(item.get(), nullptr, err.out())) return fail(err.e, "delete the secret");
        }
        return SecretStatus::Success;
    }

private:
    struct Session {
        GObjectPtr<SecretService> service;
    };

    // libsecret's blocking calls are serialised process-wide: they share one
    // service proxy and bus connection.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }

    static SecretResult connect(Session& s) {
        GErrorPtr err;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out());
        if (bus == nullptr) {
            return SecretResult(SecretStatus::NotAvailable,
                                "No D-Bus session bus is reachable at " + sessionBusAddress() + " (" + err.message() +
                                    "), so the system keyring cannot be used. Run Korvani inside your desktop session, "
                                    "or set DBUS_SESSION_BUS_ADDRESS to your session bus.");
        }
        // A lost bus must surface as an error here, never end the process.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);

        s.service = GObjectPtr<SecretService>(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out()));
        if (s.service.get() == nullptr) {
            return SecretResult(SecretStatus::NotAvailable,
                                "The system keyring (Secret Service) is not available on the session bus (" +
                                    err.message() +
                                    "). Install and start a keyring such as gnome-keyring, or enable KeePassXC's "
                                    "Secret Service integration, then try again.");
        }
        return {};
    }

    static SecretResult search(Session& s, const SecretItemKey& key, std::vector<GObjectPtr<SecretItem>>& out) {
        GErrorPtr err;
        GList* found = secret_service_search_sync(s.service.get(), searchSchema(), AttributesPtr(key).table,
                                                  SECRET_SEARCH_ALL, nullptr, err.out());
        if (err.e != nullptr) {
            g_list_free_full(found, g_object_unref);
            return fail(err.e, "search the keyring");
        }
        for (GList* l = found; l != nullptr; l = l->next) out.emplace_back(static_cast<SecretItem*>(l->data));
        g_list_free(found);
        return SecretStatus::Success;
    }

    // The key's items, unlocked. A locked item, or no item while the default
    // collection (where ours are made) is locked, gets one unlock request;
    // whatever stays locked answers "locked", so a locked item never reads as
    // a missing one. A cancelled wait answers Cancelled, never "absent".
    static SecretResult searchUnlocked(Session& s, const SecretItemKey& key, std::vector<GObjectPtr<SecretItem>>& out,
                                       GCancellable* stop) {
        if (SecretResult r = search(s, key, out); !r.ok()) return r;
        std::vector<std::string> locked;
        for (const auto& item : out) {
            if (secret_item_get_locked(item.get())) locked.push_back(objectPath(item.get()));
        }
        if (out.empty()) {
            GErrorPtr err;
            GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
                s.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, err.out()));
            if (collection.get() == nullptr || !secret_collection_get_locked(collection.get())) {
                return SecretStatus::Success;  // really absent
            }
            locked.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())));
        }
        if (locked.empty()) return SecretStatus::Success;
        int unlocked = 0;
        if (SecretResult r = unlock(s, locked, stop, &unlocked); !r.ok()) return r;
        if (unlocked < static_cast<int>(locked.size())) return lockedFailure();
        // Read the items again: the old proxies may still say "locked" (and a
        // collection that was locked may show items now). A call on an item
        // that is locked after all fails with IS_LOCKED, which fail() maps.
        out.clear();
        return search(s, key, out);
    }

    // Asks the keyring to unlock the objects at `paths` and waits for the
    // answer to its prompt, if it shows one, until `stop` is cancelled.
    // *unlocked: how many the keyring unlocked, at once or by the prompt.
    static SecretResult unlock(Session& s, const std::vector<std::string>& paths, GCancellable* stop, int* unlocked) {
        if (g_cancellable_is_cancelled(stop)) return cancelledResult();
        GDBusProxy* service = G_DBUS_PROXY(s.service.get());
        GDBusConnection* bus = g_dbus_proxy_get_connection(service);
        const char* name = g_dbus_proxy_get_name(service);
        GVariantBuilder objects;
        g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
        for (const auto& path : paths) g_variant_builder_add(&objects, "o", path.c_str());
        GErrorPtr err;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, name, g_dbus_proxy_get_object_path(service), g_dbus_proxy_get_interface_name(service), "Unlock",
            g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, stop,
            err.out());
        if (reply == nullptr) return fail(err.e, "unlock the keyring");
        GVariant* done = nullptr;
        const gchar* promptPath = nullptr;
        g_variant_get(reply, "(@ao&o)", &done, &promptPath);
        *unlocked = static_cast<int>(g_variant_n_children(done));
        const std::string prompt = promptPath;
        g_variant_unref(done);
        g_variant_unref(reply);
        if (prompt == "/") return SecretStatus::Success;  // no prompt needed

        // The answer comes as the prompt's Completed signal, on a loop of
        // this thread's own, which a cancel of `stop` wakes too.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        PromptWait wait;
        gchar* owner = g_dbus_proxy_get_name_owner(service);
        const guint completed = g_dbus_connection_signal_subscribe(
            bus, owner != nullptr ? owner : name, kPromptInterface, "Completed", prompt.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, onPromptCompleted, &wait, onSubscriptionGone);
        const guint ownerChanged = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", name,
            G_DBUS_SIGNAL_FLAGS_NONE, onKeyringOwnerChanged, &wait, onSubscriptionGone);
        wait.subscriptions = 2;
        g_free(owner);
        GSource* cancelled = g_cancellable_source_new(stop);
        g_source_set_callback(cancelled, G_SOURCE_FUNC(onPromptsCancelled), &wait, nullptr);
        g_source_attach(cancelled, context);

        SecretResult result;
        GVariant* prompted = g_dbus_connection_call_sync(bus, name, prompt.c_str(), kPromptInterface, "Prompt",
                                                         g_variant_new("(s)", ""), nullptr,
                                                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, stop, err.out());
        if (prompted != nullptr) {
            g_variant_unref(prompted);
            while (!wait.finished) g_main_context_iteration(context, TRUE);
            if (wait.cancelled) {
                result = cancelledResult();
            } else if (wait.keyringLeft) {
                result = SecretResult(SecretStatus::NotAvailable,
                                      "The system keyring left the session bus while waiting for it to be unlocked. "
                                      "Make sure your keyring service is running, then try again.");
            } else {
                *unlocked += wait.unlocked;
            }
        } else {
            result = fail(err.e, "unlock the keyring");
        }

        g_source_destroy(cancelled);
        g_source_unref(cancelled);
        g_dbus_connection_signal_unsubscribe(bus, completed);
        g_dbus_connection_signal_unsubscribe(bus, ownerChanged);
        // Their last callbacks are queued on our loop: run them, so nothing
        // left there points at `wait`.
        while (wait.subscriptions > 0) g_main_context_iteration(context, TRUE);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return result;
    }

    static SecretItem* pickWinner(const std::vector<GObjectPtr<SecretItem>>& items) {
        SecretItem* best = nullptr;
        for (const auto& item : items) {
            if (best == nullptr || olderThan(item.get(), best)) best = item.get();
        }
        return best;
    }

    static SecretResult lockedFailure() {
        return SecretResult(SecretStatus::InteractionNotAllowed, kKeyringLockedText);
    }

    static SecretResult cancelledResult() { return SecretResult(SecretStatus::Cancelled, kKeyringWaitCancelledText); }

    static SecretResult fail(const GError* e, const std::string& what) {
        const std::string detail = e != nullptr && e->message != nullptr ? e->message : "unknown error";
        if (e != nullptr && e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return lockedFailure();
        if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return cancelledResult();
        if (e != nullptr && e->domain == G_DBUS_ERROR &&
            (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
             e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_DISCONNECTED)) {
            return SecretResult(SecretStatus::NotAvailable,
                                "The system keyring stopped answering while trying to " + what + " (" + detail +
                                    "). Make sure your keyring service is running, then try again.");
        }
        return SecretResult(SecretStatus::Failed,
                            "The system keyring could not " + what + " (" + detail + "). Check that your keyring is "
                            "unlocked and working, then try again.");
    }

    // Cancelled by cancelPrompts(): every wait for a prompt's answer ends.
    GCancellable* m_stop;
};

}  // namespace

std::string sessionBusAddress() {
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env != nullptr && *env != '\0') return env;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        return std::string("unix:path=") + runtime + "/bus";
    }
    return "unix:path=/run/user/" + std::to_string(getuid()) + "/bus";
}

std::shared_ptr<SecretStore> makeSystemSecretStore() {
    // Agents start qelt-mcp with a trimmed environment: point GLib at the
    // user's session bus instead of letting it try to autolaunch one. Done
    // once, before any bus use in this process.
    static std::once_flag once;
    std::call_once(once, [] {
        const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (env == nullptr || *env == '\0') setenv("DBUS_SESSION_BUS_ADDRESS", sessionBusAddress().c_str(), 1);
    });
    return std::make_shared<SecretServiceStore>();
}

}  // namespace qelt
