/*
 * Keeps credentials in the Secret Service through libsecret's blocking calls, and tells whether
 * such a service can be reached. Each store operation first stops a lost bus from ending the
 * process, then builds the attribute table that identifies the item, then makes its call under a
 * deadline. A helper thread enforces that deadline by cancelling the call. Errors are reduced to
 * one fixed message, or to the failure state for a lookup.
 */
#include "platform/credential_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace brindlecap::platform {

namespace {

// A call that has not finished by then is cancelled, so a hung bus or prompt cannot hold the
// calling thread (the window's thread, for the session commands) for ever.
constexpr std::chrono::seconds kCallLimit{20};

// Items are matched by schema name as well as by target, so changing either string hides
// credentials already stored. The static is built once and its address stays valid for the whole
// process. Zero initialisation leaves the next attribute name null, which ends the list.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.brindlecap.net.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "target";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Cancels a call when the limit passes before the object goes.
class CallDeadline {
  public:
    CallDeadline() : cancellable_(g_cancellable_new()) {
        // Started in the body, when the mutex, condition and flag it uses are all initialised.
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wake-ups and a done_ set before the wait begins. False
            // means that 20 seconds passed with the call still running.
            if (!cv_.wait_for(lock, kCallLimit, [this] { return done_; })) {
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    ~CallDeadline() {
        {
            // Setting the flag under the mutex means the thread cannot miss the change between
            // testing it and going to sleep.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        // The thread uses the members and the cancellable, so it must have ended before either is
        // released.
        thread_.join();
        g_object_unref(cancellable_);
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

  private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// The attribute table of one target; the strings stay owned by the caller.
class TargetAttributes {
  public:
    explicit TargetAttributes(std::string_view target)
        : target_(target), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        // The table has no free functions and merely borrows its key and value. The value points
        // into target_, a terminated copy of the view, which must stay unchanged while the table
        // lives. Copying is deleted for the same reason: a copy would share the table and unref it
        // twice.
        g_hash_table_insert(table_, const_cast<gchar*>("target"), target_.data());
    }
    ~TargetAttributes() { g_hash_table_unref(table_); }
    TargetAttributes(const TargetAttributes&) = delete;
    TargetAttributes& operator=(const TargetAttributes&) = delete;

    GHashTable* table() const { return table_; }
    const char* label() const { return target_.c_str(); }

  private:
    std::string target_;
    GHashTable* table_;
};

// GLib's shared session connection ends the process when the bus goes away; a lost keyring must
// only make the store unavailable.
void keep_process_on_bus_loss() {
    // The session connection is shared within the process, so the setting also holds for
    // libsecret's use of it. The unref drops only this function's reference.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

class SecretServiceStore final : public CredentialStore {
  public:
    Status write(std::string_view target, std::span<const std::uint8_t> blob) override {
        keep_process_on_bus_loss();
        TargetAttributes attributes(target);
        // The length is passed explicitly, so the blob may contain zero bytes.
        SecretValue* value =
            secret_value_new(reinterpret_cast<const gchar*>(blob.data()),
                             static_cast<gssize>(blob.size()), "application/octet-stream");
        GError* error = nullptr;
        gboolean stored = FALSE;
        {
            // The inner scope ends the deadline as soon as the call returns, which stops and joins
            // its thread before the result is handled.
            CallDeadline deadline;
            stored = secret_password_storev_binary_sync(
                credential_schema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                attributes.label(), value, deadline.cancellable(), &error);
        }
        secret_value_unref(value);
        g_clear_error(&error);
        if (!stored)
            return fail(kCredentialStoreMessage);
        return {};
    }

    CredentialLookup read(std::string_view target) override {
        keep_process_on_bus_loss();
        TargetAttributes attributes(target);
        GError* error = nullptr;
        SecretValue* value = nullptr;
        {
            CallDeadline deadline;
            value = secret_password_lookupv_binary_sync(credential_schema(), attributes.table(),
                                                        deadline.cancellable(), &error);
        }
        // Starts in the failure state, so the error path can return it as it is. No error and no
        // value means absent, which callers can thus tell apart from an unreachable store.
        CredentialLookup lookup;
        if (error) {
            g_clear_error(&error);
            if (value)
                secret_value_unref(value);
            return lookup;
        }
        if (!value) {
            lookup.state = CredentialLookup::State::absent;
            return lookup;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
        lookup.state = CredentialLookup::State::present;
        // Copies the bytes out first, as they belong to value and go with the unref below.
        lookup.blob.assign(first, first + length);
        secret_value_unref(value);
        return lookup;
    }

    Status erase(std::string_view target) override {
        keep_process_on_bus_loss();
        TargetAttributes attributes(target);
        GError* error = nullptr;
        {
            CallDeadline deadline;
            // FALSE without an error: nothing was stored, which counts as deleted.
            secret_password_clearv_sync(credential_schema(), attributes.table(),
                                        deadline.cancellable(), &error);
        }
        if (error) {
            g_clear_error(&error);
            return fail(kCredentialStoreMessage);
        }
        return {};
    }
};

// Makes one call to the bus daemon, waiting at most 5 seconds. With wanted null the reply is read
// as a single boolean; otherwise it is a list of names searched for wanted. An error or a reply of
// another type counts as false.
bool bus_answers_true(GDBusConnection* bus, const char* method, GVariant* parameters,
                      const char* wanted) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    bool found = false;
    if (wanted == nullptr) {
        gboolean has_owner = FALSE;
        if (g_variant_check_format_string(reply, "(b)", FALSE)) {
            g_variant_get(reply, "(b)", &has_owner);
        }
        found = has_owner;
    } else if (g_variant_check_format_string(reply, "(^a&s)", FALSE)) {
        const gchar** names = nullptr;
        g_variant_get(reply, "(^a&s)", &names);
        for (const gchar** name = names; name && *name; ++name) {
            if (g_str_equal(*name, wanted))
                found = true;
        }
        // Only the array is freed here. The strings in it belong to reply, which is why reply is
        // released after the search.
        g_free(static_cast<gpointer>(names));
    }
    g_variant_unref(reply);
    return found;
}

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
    return std::make_unique<SecretServiceStore>();
}

bool secret_service_reachable() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    const char* service = "org.freedesktop.secrets";
    // A service that is not running still counts if the bus can start it on demand. The second
    // question is asked only when the first answers no.
    bool reachable =
        bus_answers_true(bus, "NameHasOwner", g_variant_new("(s)", service), nullptr) ||
        bus_answers_true(bus, "ListActivatableNames", nullptr, service);
    g_object_unref(bus);
    return reachable;
}

}  // namespace brindlecap::platform
