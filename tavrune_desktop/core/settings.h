#pragma once
// The user's settings ("settings.json"): relay nodes, poll interval, receipts, window geometry.
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavrune_desktop/core/json_text.h"

namespace tavrune {

// "relays" empty, "poll_s" 30, "read_receipts" true, "geometry" "", in this order.
extern const json_text::Json DEFAULT_SETTINGS;

// One configured relay node, as read from the list (a copy).
struct RelayEntry {
    std::string url;
    std::string label;  // the url when the file has none
    bool enabled = true;
    bool validated = false;
    std::string status;

    // Polled, announced and used for deposits only when both hold.
    [[nodiscard]] bool active() const { return enabled && validated; }

    friend bool operator==(const RelayEntry&, const RelayEntry&) = default;
};

// New member values for a relay entry; absent members are left as they are.
struct RelayChanges {
    std::optional<std::string> label = std::nullopt;
    std::optional<bool> enabled = std::nullopt;
    std::optional<bool> validated = std::nullopt;
    std::optional<std::string> status = std::nullopt;
};

// Shared by the interface thread and the network worker: every operation, and every read or
// write of a member together with the save after it, runs under one mutex.
class Settings {
  public:
    using Json = json_text::Json;

    // Loads "settings.json" from the data directory; a missing or damaged file gives the
    // defaults. Never fails and never writes.
    explicit Settings(const std::string& base);

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Writes the whole map. Throws FileError; the in-memory state is kept either way.
    void save();

    // A member converted to T, or the fallback when it is missing or of another type.
    template <class T>
    [[nodiscard]] T get(std::string_view key, T fallback) const {
        std::lock_guard guard(mutex_);
        return converted(data, key, std::move(fallback));
    }
    // Sets one member and saves, in one locked step.
    void set(std::string_view key, Json value);

    // Runs fn(const Json& data) under the mutex and returns its result.
    template <class F>
    decltype(auto) with_lock(F&& fn) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(fn)(std::as_const(data));
    }
    // Runs fn(Json& data) under the mutex, then saves while still holding it. Nothing is saved
    // when fn throws.
    template <class F>
    void update(F&& fn) {
        std::lock_guard guard(mutex_);
        std::forward<F>(fn)(data);
        save_locked();
    }
    // A copy of the whole map.
    [[nodiscard]] Json snapshot() const;

    // A copy of the relay list, in order; entries without a text "url" are skipped.
    [[nodiscard]] std::vector<RelayEntry> relays() const;
    // The url of every entry that is enabled (or says nothing) and validated, in order.
    [[nodiscard]] std::vector<std::string> active_relays() const;
    // Changes the entry with exactly this url, or appends a new one; saves in every case.
    void upsert_relay(const std::string& url, const RelayChanges& changes = {});
    // Changes the entry with exactly this url and saves; does nothing (no save) and returns
    // false when no entry has it, so that a node removed meanwhile does not come back.
    bool update_relay(const std::string& url, const RelayChanges& changes);
    // Removes the entries with exactly this url; saves in every case.
    void remove_relay(const std::string& url);

    const std::string path;

  private:
    template <class T>
    static T converted(const Json& from, std::string_view key, T fallback);
    void save_locked();
    Json& relay_list();

    mutable std::mutex mutex_;
    Json data;
};

template <class T>
T Settings::converted(const Json& from, std::string_view key, T fallback) {
    const auto it = from.find(key);
    if (it == from.end()) return fallback;
    const Json& v = *it;
    if constexpr (std::is_same_v<T, bool>) {
        return v.is_boolean() ? v.get<bool>() : fallback;
    } else if constexpr (std::is_integral_v<T>) {
        // A hand-edited file may hold anything; out-of-range or fractional values fall back.
        if (v.is_number_integer()) {
            if (v.is_number_unsigned() &&
                v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return fallback;
            const auto n = v.get<int64_t>();
            if (std::cmp_less(n, std::numeric_limits<T>::min()) ||
                std::cmp_greater(n, std::numeric_limits<T>::max()))
                return fallback;
            return static_cast<T>(n);
        }
        return fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return v.is_string() ? v.get<std::string>() : fallback;
    } else {
        return v;
    }
}

}  // namespace tavrune
