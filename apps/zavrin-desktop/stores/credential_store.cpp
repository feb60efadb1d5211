#include "stores/credential_store.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <utility>

namespace zavrin::desktop {
namespace {

const SecretSchema* credential_schema() {
    static const SecretSchema schema = {"org.obrelle.Capture.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

std::string attribute(GHashTable* attributes, const char* name) {
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    return value ? std::string(value) : std::string();
}

// A main context of our own for libsecret's asynchronous calls, the thread's default while it
// lives. libsecret's blocking calls run on a private context that is dropped when they return;
// the D-Bus proxies of the items a search finds subscribe to signals on it, and GLib hands the
// data of those subscriptions back through that same context when the items are released later,
// so it is never freed. Items released while this context lives have it run once more here.
class CallContext {
public:
    CallContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~CallContext() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    // The callback of one asynchronous call: keeps its result for `wait`.
    static void keep(GObject* /*source*/, GAsyncResult* result, gpointer slot) {
        *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
    }

    // Runs the context until the call that `keep` was given `slot` for has answered; the caller
    // unrefs the result.
    GAsyncResult* wait(GAsyncResult*& slot) {
        while (slot == nullptr) g_main_context_iteration(context_, TRUE);
        return slot;
    }

private:
    GMainContext* context_;
};

// The Secret Service through libsecret. Every call reports whether the service answered.
class SecretServiceStore {
public:
    // Nothing in `found` and true: no credential. False: the service did not answer.
    bool read(const std::string& target, std::optional<StoredCredential>& found) {
        // Made first, so that it is the last to go: the items are released while it lives.
        CallContext context;
        GAsyncResult* searched = nullptr;
        secret_password_search(
            credential_schema(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
            &CallContext::keep, &searched, "target", target.c_str(), nullptr);
        GError* error = nullptr;
        GList* items = secret_password_search_finish(context.wait(searched), &error);
        g_object_unref(searched);
        if (error) {
            g_error_free(error);
            return false;
        }
        bool answered = true;
        if (items) {
            auto* item = static_cast<SecretRetrievable*>(items->data);
            GHashTable* attributes = secret_retrievable_get_attributes(item);
            GAsyncResult* retrieved = nullptr;
            secret_retrievable_retrieve_secret(item, nullptr, &CallContext::keep, &retrieved);
            SecretValue* value =
                secret_retrievable_retrieve_secret_finish(item, context.wait(retrieved), &error);
            g_object_unref(retrieved);
            if (error) {
                g_error_free(error);
                answered = false;
            } else if (value) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                found = StoredCredential{std::string(bytes, length),
                                         {attribute(attributes, "host"), attribute(attributes, "user")}};
            }
            if (value) secret_value_unref(value);
            if (attributes) g_hash_table_unref(attributes);
        }
        g_list_free_full(items, g_object_unref);
        return answered;
    }

    bool write(const std::string& target, const StoredCredential& credential) {
        if (!remove(target)) return false;
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(
            credential_schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), credential.secret.c_str(),
            nullptr, &error, "target", target.c_str(), "host", credential.owner.host.c_str(), "user",
            credential.owner.user.c_str(), nullptr);
        if (error) g_error_free(error);
        return stored;
    }

    bool remove(const std::string& target) {
        GError* error = nullptr;
        secret_password_clear_sync(credential_schema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error) {
            g_error_free(error);
            return false;
        }
        return true;
    }
};

// Uses the Secret Service while it answers; from its first failure on, keeps the secret in
// memory for the rest of the run and leaves a notice for the operator.
class SystemCredentialStore final : public CredentialStore {
public:
    std::optional<StoredCredential> read(const std::string& target) override {
        if (!fallen_back_) {
            std::optional<StoredCredential> found;
            if (service_.read(target, found)) return found;
            fall_back();
        }
        return memory_.read(target);
    }

    bool write(const std::string& target, const StoredCredential& credential) override {
        if (!fallen_back_) {
            if (service_.write(target, credential)) return true;
            fall_back();
        }
        return memory_.write(target, credential);
    }

    bool remove(const std::string& target) override {
        if (!fallen_back_) {
            if (service_.remove(target)) return true;
            fall_back();
        }
        return memory_.remove(target);
    }

private:
    void fall_back();

    SecretServiceStore service_;
    MemoryCredentialStore memory_;
    bool fallen_back_ = false;
};

struct ProcessStore {
    std::mutex mutex;
    std::unique_ptr<CredentialStore> store;
    std::string notice;
};

ProcessStore& process_store() {
    static ProcessStore instance;
    return instance;
}

void SystemCredentialStore::fall_back() {
    fallen_back_ = true;
    auto& process = process_store();
    std::lock_guard lock(process.mutex);
    process.notice =
        "No system keyring answered: the NTRIP password is kept in memory for this run only and "
        "must be entered again after a restart.";
}

}  // namespace

std::optional<StoredCredential> MemoryCredentialStore::read(const std::string& target) {
    const auto found = credentials_.find(target);
    if (found == credentials_.end()) return std::nullopt;
    return found->second;
}

bool MemoryCredentialStore::write(const std::string& target, const StoredCredential& credential) {
    credentials_[target] = credential;
    return true;
}

bool MemoryCredentialStore::remove(const std::string& target) {
    credentials_.erase(target);
    return true;
}

CredentialStore& credential_store() {
    auto& process = process_store();
    std::lock_guard lock(process.mutex);
    if (!process.store) process.store = std::make_unique<SystemCredentialStore>();
    return *process.store;
}

void use_credential_store(std::unique_ptr<CredentialStore> store) {
    auto& process = process_store();
    std::lock_guard lock(process.mutex);
    process.store = std::move(store);
}

std::string take_credential_store_notice() {
    auto& process = process_store();
    std::lock_guard lock(process.mutex);
    return std::exchange(process.notice, std::string());
}

std::string read_credential(const std::string& target, const CredentialOwner& owner) {
    const auto stored = credential_store().read(target);
    if (!stored || !(stored->owner == owner)) return {};
    return stored->secret;
}

bool write_credential(const std::string& target, const CredentialOwner& owner, const std::string& secret) {
    if (secret.empty()) return credential_store().remove(target);
    return credential_store().write(target, StoredCredential{secret, owner});
}

bool migrate_legacy_credential(const std::string& target, const std::string& legacy_target) {
    auto& store = credential_store();
    if (const auto current = store.read(target); current && !current->secret.empty()) return false;
    const auto legacy = store.read(legacy_target);
    if (!legacy || legacy->secret.empty()) return false;
    return store.write(target, *legacy);
}

}  // namespace zavrin::desktop
