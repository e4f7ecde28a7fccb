/*
 * Keeps the settings map in memory and mirrors every change to settings.json. The constructor
 * layers the file's members over default_settings. Each mutating method edits the map under mutex_
 * and then calls save_locked before releasing it, so a change and its save cannot interleave with
 * another thread's. Relay entries are matched by an exact compare of their "url" member, and
 * entries lacking one are carried along untouched.
 */
#include "tavrune_desktop/core/settings.h"

#include <filesystem>

#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/relayproto.h"

namespace tavrune {
namespace {

using Json = json_text::Json;

Json default_settings() {
    Json d = Json::object();
    d["relays"] = Json::array();
    d["poll_s"] = relayproto::POLL_INTERVAL_S;
    d["read_receipts"] = true;
    d["geometry"] = "";
    return d;
}

// Only entries that name their url take part; others (hand-edited) are left where they are.
const std::string* url_of(const Json& entry) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find("url");
    if (it == entry.end() || !it->is_string()) return nullptr;
    // The pointer refers into the entry and stays valid only while the map is unchanged and the
    // lock held.
    return &it->get_ref<const std::string&>();
}

// A missing "enabled" counts as true, a missing "validated" as false; other types as missing.
bool flag(const Json& entry, const char* key, bool missing) {
    const auto it = entry.find(key);
    // A member of the wrong type, such as "enabled": "no", reads as the missing default.
    return it != entry.end() && it->is_boolean() ? it->get<bool>() : missing;
}

// Only present members are written, so an empty RelayChanges leaves the entry as it was; the
// callers still save.
void apply(Json& entry, const RelayChanges& changes) {
    if (changes.label) entry["label"] = *changes.label;
    if (changes.enabled) entry["enabled"] = *changes.enabled;
    if (changes.validated) entry["validated"] = *changes.validated;
    if (changes.status) entry["status"] = *changes.status;
}

}  // namespace

const json_text::Json DEFAULT_SETTINGS = default_settings();

Settings::Settings(const std::string& base)
    : path(join_path(base, "settings.json")), data(default_settings()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    std::optional<Json> file;
    try {
        file = json_text::parse_object(read_file(path));
    } catch (const FileError&) {
        return;  // unreadable: defaults, replaced at the next save
    }
    // An empty result from parse_object also leaves the defaults.
    if (!file) return;
    // Known members keep their place; new ones follow in the file's order.
    for (auto it = file->begin(); it != file->end(); ++it)
        data[it.key()] = std::move(it.value());
}

void Settings::save() {
    std::lock_guard guard(mutex_);
    save_locked();
}

void Settings::save_locked() {
    _atomic_write(path, json_text::settings_form(data));
}

void Settings::set(std::string_view key, Json value) {
    std::lock_guard guard(mutex_);
    data[std::string(key)] = std::move(value);
    save_locked();
}

Settings::Json Settings::snapshot() const {
    std::lock_guard guard(mutex_);
    return data;
}

Json& Settings::relay_list() {
    // operator[] creates a null "relays" when the member is missing, which is then replaced by an
    // empty list.
    Json& list = data["relays"];
    // null (or a hand-edited non-list) holds no entry; a list is needed to add one.
    if (!list.is_array()) list = Json::array();
    return list;
}

std::vector<RelayEntry> Settings::relays() const {
    std::lock_guard guard(mutex_);
    std::vector<RelayEntry> out;
    const auto it = data.find("relays");
    // Reading never creates or repairs the list; a missing or non-array member gives no entries.
    if (it == data.end() || !it->is_array()) return out;
    for (const Json& entry : *it) {
        const std::string* url = url_of(entry);
        if (url == nullptr) continue;
        RelayEntry r;
        r.url = *url;
        r.label = converted<std::string>(entry, "label", *url);
        r.enabled = flag(entry, "enabled", true);
        r.validated = flag(entry, "validated", false);
        r.status = converted<std::string>(entry, "status", "");
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> Settings::active_relays() const {
    std::vector<std::string> out;
    for (const RelayEntry& r : relays())
        if (r.active()) out.push_back(r.url);
    return out;
}

void Settings::upsert_relay(const std::string& url, const RelayChanges& changes) {
    std::lock_guard guard(mutex_);
    Json& list = relay_list();
    bool found = false;
    for (Json& entry : list) {
        const std::string* u = url_of(entry);
        if (u != nullptr && *u == url) {
            apply(entry, changes);
            found = true;
            break;
        }
    }
    if (!found) {
        // A new entry starts enabled but not validated, so it stays out of active_relays; the
        // changes are applied last and override these defaults, so {validated = true} gives an
        // active entry.
        Json entry = Json::object();
        entry["url"] = url;
        entry["label"] =
            url == relayproto::SUGGESTED_QVL_URL ? relayproto::SUGGESTED_QVL_LABEL : url;
        entry["enabled"] = true;
        entry["validated"] = false;
        entry["status"] = "";
        apply(entry, changes);
        list.push_back(std::move(entry));
    }
    save_locked();
}

bool Settings::update_relay(const std::string& url, const RelayChanges& changes) {
    std::lock_guard guard(mutex_);
    // Uses find rather than relay_list, so a failed update does not create a missing list.
    const auto it = data.find("relays");
    if (it == data.end() || !it->is_array()) return false;
    for (Json& entry : *it) {
        const std::string* u = url_of(entry);
        if (u != nullptr && *u == url) {
            apply(entry, changes);
            save_locked();
            return true;
        }
    }
    return false;
}

void Settings::remove_relay(const std::string& url) {
    std::lock_guard guard(mutex_);
    const auto it = data.find("relays");
    if (it != data.end() && it->is_array()) {
        Json kept = Json::array();
        for (Json& entry : *it) {
            const std::string* u = url_of(entry);
            // Entries without a url are kept; every entry equal to this url is dropped, not only
            // the first.
            if (u == nullptr || *u != url) kept.push_back(std::move(entry));
        }
        *it = std::move(kept);
    }
    // Saved even when the list was missing and nothing changed.
    save_locked();
}

}  // namespace tavrune
