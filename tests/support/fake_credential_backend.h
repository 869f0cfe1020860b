#pragma once
// An in-memory credential store for tests, of either kind, with scripted failures of the store.
// Header-only: the test support library does not link the credentials library.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "credentials/credential_store.h"

namespace lumarest::testing {

class FakeCredentialBackend : public CredentialBackend {
public:
    explicit FakeCredentialBackend(Kind kind = Kind::credential_manager) : kind_(kind) {}

    Kind kind() const override { return kind_; }

    std::optional<std::string> read(const std::string& name) override {
        std::unique_lock lock(mutex_);
        ++reads_;
        if (held_) {
            ++waiting_;
            released_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; });
            --waiting_;
        }
        if (read_error_) throw CredentialBackendError("scripted read failure", *read_error_);
        const auto found = items_.find(name);
        if (found == items_.end()) return std::nullopt;
        return found->second;
    }

    void write(const std::string& name, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (write_error_) throw CredentialBackendError("scripted write failure", *write_error_);
        items_[name] = stored_form_ ? *stored_form_ : std::string(secret);
    }

    void remove(const std::string& name) override {
        std::lock_guard lock(mutex_);
        ++removes_;
        if (remove_error_) throw CredentialBackendError("scripted remove failure", *remove_error_);
        if (!keep_on_remove_) items_.erase(name);
    }

    // What the store holds, by target name (Credential Manager) or account (keychain).
    std::optional<std::string> item(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto found = items_.find(name);
        if (found == items_.end()) return std::nullopt;
        return found->second;
    }
    // The names of everything stored, in ascending order.
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, bytes] : items_) out.push_back(name);
        return out;
    }
    void put(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex_);
        items_[name] = std::move(bytes);
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    // Scripted misbehaviour: every later call of that operation fails with the platform code.
    void fail_reads(std::optional<long> code) { set(read_error_, code); }
    void fail_writes(std::optional<long> code) { set(write_error_, code); }
    void fail_removes(std::optional<long> code) { set(remove_error_, code); }
    // Writes report success but store these bytes instead of the secret.
    void store_instead(std::optional<std::string> bytes) {
        std::lock_guard lock(mutex_);
        stored_form_ = std::move(bytes);
    }
    // Removals report success but leave the item in place.
    void keep_on_remove(bool keep) {
        std::lock_guard lock(mutex_);
        keep_on_remove_ = keep;
    }

    // Like a locked keyring whose prompt nobody answers: reads wait until `release_reads` (or for at
    // most 30 s, so a broken test still ends).
    void hold_reads() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_reads() {
        std::lock_guard lock(mutex_);
        held_ = false;
        released_.notify_all();
    }
    // Reads waiting for `release_reads` right now.
    int waiting_reads() const { return counter(waiting_); }

    int reads() const { return counter(reads_); }
    int writes() const { return counter(writes_); }
    int removes() const { return counter(removes_); }

private:
    void set(std::optional<long>& field, std::optional<long> code) {
        std::lock_guard lock(mutex_);
        field = code;
    }
    int counter(const int& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }

    const Kind kind_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
    std::map<std::string, std::string> items_;
    std::optional<long> read_error_, write_error_, remove_error_;
    std::optional<std::string> stored_form_;
    bool keep_on_remove_ = false;
    int reads_ = 0, writes_ = 0, removes_ = 0;
};

}  // namespace lumarest::testing
