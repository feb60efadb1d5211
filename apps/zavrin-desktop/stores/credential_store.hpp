#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zavrin::desktop {

inline constexpr char kNtripCredentialTarget[] = "Obrelle Capture/NTRIP";
inline constexpr char kLegacyNtripCredentialTarget[] = "ZAVRIN/NTRIP";

// Whom a stored secret belongs to: the caster host and the user it was entered for. A secret is
// never handed to a different host or user.
struct CredentialOwner {
    std::string host;
    std::string user;
    bool operator==(const CredentialOwner&) const = default;
};

struct StoredCredential {
    std::string secret;
    CredentialOwner owner;
};

// A secure store holding at most one credential per target name.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The target's credential, whoever owns it; nothing when there is none or it cannot be read.
    virtual std::optional<StoredCredential> read(const std::string& target) = 0;
    // Replaces whatever the target held.
    virtual bool write(const std::string& target, const StoredCredential& credential) = 0;
    // Deleting a credential that does not exist succeeds.
    virtual bool remove(const std::string& target) = 0;
};

// Held in this process only; forgotten at exit.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::optional<StoredCredential> read(const std::string& target) override;
    bool write(const std::string& target, const StoredCredential& credential) override;
    bool remove(const std::string& target) override;

private:
    std::map<std::string, StoredCredential> credentials_;
};

// The process-wide store: the desktop's Secret Service, or, when none answers, memory for this
// run (take_credential_store_notice then says so once).
CredentialStore& credential_store();
void use_credential_store(std::unique_ptr<CredentialStore> store);

// The operator sentence about the credential store that is due, once; empty when none is.
std::string take_credential_store_notice();

// The stored secret when it belongs to this owner, else the empty text.
std::string read_credential(const std::string& target, const CredentialOwner& owner);
// Stores the secret for this owner; an empty secret deletes the credential.
bool write_credential(const std::string& target, const CredentialOwner& owner, const std::string& secret);
// Copies the legacy target's credential (with its owner) when the current target has none.
bool migrate_legacy_credential(const std::string& target, const std::string& legacy_target);

}  // namespace zavrin::desktop
