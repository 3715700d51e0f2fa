/*
 * Runs a small D-Bus service on its own thread that accepts the keyring's prompt calls and counts
 * them. The constructor starts State::run and blocks until that thread has either taken the bus
 * name or recorded why it could not, so ready() has its answer at once. Calls then reach
 * State::onCall on the thread's main loop, which stores the caller, counts prompts and wakes
 * waitForPrompt. Fields shared with the test's threads are guarded by the mutex, while the
 * connection is used on the prompter's thread alone. decline() and the destructor therefore post
 * their work to that loop.
 */
#include "support/UnansweredPrompter.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace qelt::test {

namespace {

// gcr's prompter protocol, as gnome-keyring speaks it: the keyring calls
// BeginPrompting with a callback object of its own, the prompter says it
// is ready (PromptReady with no reply), the keyring asks for a password with
// PerformPrompt, and the prompter's PromptReady with "yes" or "no" answers.
constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";
constexpr const char* kPrompterPath = "/org/gnome/keyring/Prompter";
constexpr const char* kCallbackInterface = "org.gnome.keyring.internal.Prompter.Callback";
// GDBus checks incoming calls against these signatures before it hands them on, so onCall can
// unpack the arguments without testing their types.
constexpr const char* kIntrospection =
    "<node><interface name='org.gnome.keyring.internal.Prompter'>"
    "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
    "<method name='PerformPrompt'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='StopPrompting'><arg type='o' direction='in'/></method>"
    "</interface></node>";

// The prompter's half of gcr's secret exchange: a public value the keyring
// accepts. No secret ever goes through it, since no prompt is answered
// with a password.
std::string exchangeOffer() {
    std::vector<unsigned char> key(128);
    // A fixed formula, cut to a byte, so each run makes the same offer: for i = 7, 7 * 37 + 11 =
    // 270 is stored as 14. The first byte is then set to 1.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
    key[0] = 1;
    gchar* encoded = g_base64_encode(key.data(), key.size());
    std::string offer = std::string("[sx-aes-1]\npublic=") + encoded + "\n";
    g_free(encoded);
    return offer;
}

}  // namespace

// Held by shared_ptr from both the prompter object and its thread. The mutex guards started,
// failure, prompts, keyring and callback; `changed` is signalled when started or prompts changes.
struct UnansweredPrompter::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    std::string failure;  // why the name is not ours, once started
    int prompts = 0;
    // The keyring's side of the prompt that is up.
    std::string keyring;
    // Object path of the callback at the bus name in `keyring`. BeginPrompting sets the two
    // together, and a later BeginPrompting replaces them.
    std::string callback;

    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    // Opened, used and released on the prompter's thread, which is why it needs no lock.
    GDBusConnection* bus = nullptr;
    const std::string offer = exchangeOffer();

    ~State() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // On the prompter's thread.
    void promptReady(const std::string& reply) {
        // The address is copied under the lock and the call made after it is released, so the
        // mutex is not held during D-Bus work.
        std::string to, path;
        {
            std::lock_guard lock(mutex);
            to = keyring;
            path = callback;
        }
        // Nothing is sent before a first BeginPrompting has left an address, or once run() has
        // dropped the connection.
        if (to.empty() || bus == nullptr) return;
        // Sent without a completion callback, so neither a reply nor an error is looked at. The
        // property list is empty and the offer goes along with each reply.
        g_dbus_connection_call(bus, to.c_str(), path.c_str(), kCallbackInterface, "PromptReady",
                               g_variant_new("(s@a{sv}s)", reply.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"),
                                                                                               nullptr, 0),
                                             offer.c_str()),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<State*>(data);
        // Copied because answering the invocation below gives up ownership of it, and the name is
        // still compared afterwards.
        const std::string name = method;
        if (name == "BeginPrompting") {
            const gchar* callback = nullptr;
            // "&o" lends a pointer into the parameters, so the path is copied into State before
            // the invocation is answered.
            g_variant_get(parameters, "(&o)", &callback);
            {
                std::lock_guard lock(self->mutex);
                self->keyring = sender;
                self->callback = callback;
            }
            // The method returns first and PromptReady follows, so the keyring's own call is
            // complete before it is called back.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            self->promptReady("");
            return;
        }
        // This empty return only ends the D-Bus call. The prompt's real answer would be a
        // PromptReady, which is sent from decline(), so until then the prompt stays up.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (name == "PerformPrompt") {
            std::lock_guard lock(self->mutex);
            ++self->prompts;
            self->changed.notify_all();
        }
    }

    // The prompter's thread: its own connection and loop.
    void run() {
        // GDBus delivers calls on the context that is the thread's default when the object is
        // registered, so this has to come before the registration or onCall would not run on this
        // loop.
        g_main_context_push_thread_default(context);
        std::string why;
        GError* error = nullptr;
        const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        // A private connection instead of GLib's shared one, so closing it at the end does not
        // touch other users of the session bus.
        bus = address == nullptr ? nullptr
                                 : g_dbus_connection_new_for_address_sync(
                                       address,
                                       static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                       nullptr, nullptr, &error);
        guint object = 0;
        if (bus == nullptr) {
            why = error != nullptr ? error->message : "DBUS_SESSION_BUS_ADDRESS is not set";
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so a call sent as soon as the
            // name is taken already finds it. If registration fails, the name is not requested.
            object = g_dbus_connection_register_object(bus, kPrompterPath, node->interfaces[0], &vtable, this,
                                                       nullptr, &error);
            g_dbus_node_info_unref(node);
            GVariant* reply =
                object == 0 ? nullptr
                            : g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", kPrompterName, 4u /* do not queue */),
                                                          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                          &error);
            if (reply == nullptr) {
                why = error != nullptr ? error->message : "could not register the prompter";
            } else {
                guint32 answer = 0;
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
                // RequestName answers 1 when the caller has become the owner; other answers mean
                // the name was not newly taken.
                if (answer != 1) why = "another prompter holds " + std::string(kPrompterName);
            }
        }
        g_clear_error(&error);
        {
            // The reason and the started flag are set under one lock, so the waiting constructor
            // cannot see one without the other.
            std::lock_guard lock(mutex);
            started = true;
            failure = why;
            changed.notify_all();
        }
        // Runs after a failed setup too, so the destructor can stop the thread in the same way in
        // both cases.
        g_main_loop_run(loop);
        if (object != 0) g_dbus_connection_unregister_object(bus, object);
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            bus = nullptr;
        }
        // What closing queued on the loop (the unregistered object's last
        // calls) is run out before the loop goes.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }
};

UnansweredPrompter::UnansweredPrompter() : m_state(std::make_shared<State>()) {
    // The lambda holds its own shared_ptr, so State lives at least as long as run() does.
    m_thread = std::thread([state = m_state] { state->run(); });
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [this] { return m_state->started; });
}

UnansweredPrompter::~UnansweredPrompter() {
    // Quit from inside the loop: a quit before the loop runs would be lost.
    g_main_context_invoke(
        m_state->context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_state->loop);
    // A std::thread that is still joinable ends the process when destroyed, so the join must come
    // before the members go.
    m_thread.join();
}

bool UnansweredPrompter::ready(std::string* why) const {
    std::lock_guard lock(m_state->mutex);
    // On success this clears *why, since failure is empty then.
    if (why != nullptr) *why = m_state->failure;
    return m_state->failure.empty();
}

// Counts prompts since construction, so it returns true at once when one came before the call.
bool UnansweredPrompter::waitForPrompt(std::chrono::seconds limit) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [this] { return m_state->prompts > 0; });
}

int UnansweredPrompter::prompts() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->prompts;
}

// Returns before the answer is sent, because the work is queued for the prompter's thread, where
// `bus` may be used. Without an earlier BeginPrompting, promptReady finds no address and sends
// nothing.
void UnansweredPrompter::decline() {
    g_main_context_invoke(
        m_state->context,
        [](gpointer data) {
            static_cast<State*>(data)->promptReady("no");
            return G_SOURCE_REMOVE;
        },
        m_state.get());
}

}  // namespace qelt::test
