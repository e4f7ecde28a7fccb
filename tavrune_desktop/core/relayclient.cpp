/*
 * Speaks the relay protocol on top of _request. Each operation builds a JSON body, posts it and
 * judges the reply with accepted, which wants status 200, a non-empty object and a matching "t".
 * info and probe try each address from info_urls in turn. deposit and retract send envelopes or
 * removal keys. fetch_all first gets a challenge and answers it with a proof. It then pulls pages,
 * acknowledges the ids that the caller's process returns, and chains pages through the node's
 * session. Reply members are read by tolerant helpers that turn odd types into zero or nothing.
 */
#include "tavrune_desktop/core/relayclient.h"

#include <cmath>
#include <limits>

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/text.h"

namespace tavrune::relayclient {
namespace {

using json_text::Json;

// The page size asked for in each fetch; nothing here relies on the node filling it.
constexpr int FETCH_PAGE_SIZE = 50;

// Status 200, a non-empty object, and the expected "t".
bool accepted(const Reply& reply, const char* expected_t) {
    // A bare {} with status 200 counts as a refusal too.
    if (reply.status != 200 || !reply.object || reply.object->empty()) return false;
    const auto t = reply.object->find("t");
    return t != reply.object->end() && t->is_string() &&
           t->get_ref<const std::string&>() == expected_t;
}

// A count member of a reply; anything but a positive number counts as 0.
int64_t count_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    // Unsigned values above INT64_MAX are clamped, so 18446744073709551615 reads as
    // 9223372036854775807.
    if (it->is_number_unsigned()) {
        const auto v = it->get<uint64_t>();
        return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(v);
    }
    if (it->is_number_integer()) return std::max<int64_t>(0, it->get<int64_t>());
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (!std::isfinite(v) || v <= 0) return 0;
        // 9.2e18 is just under INT64_MAX (about 9.22e18), so larger doubles clamp instead of
        // overflowing the cast; 3.7 truncates to 3.
        if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
        return static_cast<int64_t>(v);
    }
    return 0;
}

// A member read as text: a non-empty string, or a number in its JSON form; nothing otherwise.
std::optional<std::string> text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (s.empty()) return std::nullopt;
        return s;
    }
    // A numeric member such as 42 becomes the text "42", so numeric ids and blobs stay usable.
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

// Unlike text_member, an empty string is kept and numbers are refused.
std::optional<std::string> string_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<Item> page_items(const Json& page) {
    std::vector<Item> items;
    const auto list = page.find("items");
    if (list == page.end() || !list->is_array()) return items;  // also a malformed "items"
    for (const auto& entry : *list) {
        // An entry that lacks a usable id or blob is dropped, and the rest of the page still
        // counts.
        if (!entry.is_object()) continue;
        auto id = text_member(entry, "id");
        auto blob = text_member(entry, "blob");
        if (id && blob) items.push_back({std::move(*id), std::move(*blob)});
    }
    return items;
}

Json fetch_request(const std::string& pk) {
    Json body = Json::object();
    body["op"] = "fetch";
    body["pk"] = pk;
    body["max"] = FETCH_PAGE_SIZE;
    return body;
}

}  // namespace

Info info(const std::string& url, double timeout_s) {
    // This default only survives when info_urls yields no address.
    Info outcome{false, std::nullopt, std::nullopt, "Injoignable"};
    // Each failed address overwrites outcome, so the detail reported is that of the last one
    // tried.
    for (const auto& address : relayproto::info_urls(url)) {
        try {
            const Reply reply = _request(address, std::nullopt, timeout_s);
            if (accepted(reply, "vr_info_ok")) {
                const auto v = reply.object->find("v");
                // Only version 1 is accepted. The comparison is numeric, so 1.0 passes as well.
                if (v != reply.object->end() && v->is_number() && *v == 1) {
                    Info ok{true, string_member(*reply.object, "name"),
                            string_member(*reply.object, "soft"), ""};
                    ok.detail = "OK · " + ok.soft.value_or("logiciel inconnu");
                    return ok;
                }
            }
            outcome = {false, std::nullopt, std::nullopt,
                       "Réponse non Tavrune : " + _err_text(reply.status, reply.object)};
        } catch (const std::exception& e) {
            // trim removes the trailing space when e.what() is empty.
            outcome = {false, std::nullopt, std::nullopt,
                       text::trim("Injoignable : " + error_kind(e) + " " + e.what())};
        }
    }
    return outcome;
}

// Unlike info, a thrown request ends the probe at once, while a reply that is not vr_info_ok moves
// on to the next address.
bool probe(const std::string& url, double timeout_s) {
    for (const auto& address : relayproto::info_urls(url)) {
        try {
            if (accepted(_request(address, std::nullopt, timeout_s), "vr_info_ok")) return true;
        } catch (const std::exception&) {
            return false;  // a node that fails once is not asked again in this probe
        }
    }
    return false;
}

bool deposit(const std::string& url, const std::string& mailbox, const std::string& env_id,
             const std::string& blob_b64, int64_t ttl_s,
             const std::optional<std::string>& retract_hash) {
    Json body = Json::object();
    body["op"] = "deposit";
    body["to"] = mailbox;
    body["id"] = env_id;
    body["blob"] = blob_b64;
    body["ttl"] = ttl_s;
    // "dh" is sent only when a retract hash is given.
    if (retract_hash) body["dh"] = *retract_hash;
    // Uses _request's default timeout. A refusal returns false, while a transport fault or an
    // oversized reply throws.
    return accepted(_request(url, body), "vr_ok");
}

int64_t retract(const std::string& url, const std::vector<RetractItem>& items) {
    int64_t total = 0;
    // Items go out in chunks of MAX_RETRACT_ITEMS; a list 2.5 times that size makes two full
    // requests and one half request.
    for (std::size_t start = 0; start < items.size(); start += relayproto::MAX_RETRACT_ITEMS) {
        const std::size_t end = std::min(items.size(), start + relayproto::MAX_RETRACT_ITEMS);
        Json chunk = Json::array();
        for (std::size_t i = start; i < end; ++i) {
            Json item = Json::object();
            item["to"] = items[i].mailbox;
            item["id"] = items[i].id;
            item["dk"] = cryptobox::b64(items[i].dk);
            chunk.push_back(std::move(item));
        }
        Json body = Json::object();
        body["op"] = "retract";
        body["items"] = std::move(chunk);
        const Reply reply = _request(url, body);
        // A refused chunk throws. Earlier chunks were already retracted, but their deleted count
        // is not returned.
        if (!accepted(reply, "vr_ok"))
            throw RelayError("retrait refusé : " + _err_text(reply.status, reply.object));
        // accepted has already checked that the object exists, so the dereference holds.
        total += count_member(*reply.object, "deleted");
    }
    return total;
}

int64_t fetch_all(const std::string& url, ByteView my_private, ByteView my_public,
                  const PageProcess& process) {
    // The node identifies the user by the base64 public key; the mailbox is derived locally from
    // the same key.
    const std::string pk = cryptobox::b64(my_public);
    Json challenge = Json::object();
    challenge["op"] = "challenge";
    challenge["pk"] = pk;
    const Reply chal_reply = _request(url, challenge);
    if (!accepted(chal_reply, "vr_chal"))
        throw RelayError("défi refusé : " + _err_text(chal_reply.status, chal_reply.object));
    const Json& chal_object = *chal_reply.object;

    const std::string mbox = relayproto::mailbox_id(my_public);
    // The challenge is rejected unless the node names the mailbox that this key maps to.
    if (string_member(chal_object, "mbox") != mbox) throw RelayError("boîte incohérente");
    const auto chal = string_member(chal_object, "chal");
    const auto epk = string_member(chal_object, "epk");
    if (!chal || !epk) throw DecodeError("défi illisible");
    // proof_for combines the private key, the node's epk, the challenge and the mailbox; its
    // result is sent as "mac".
    const Bytes proof =
        relayproto::proof_for(my_private, cryptobox::b64d(*epk), cryptobox::b64d(*chal), mbox);

    // The first page is authenticated by chal and mac; later pages carry only the session that the
    // node returned.
    Json request = fetch_request(pk);
    request["chal"] = *chal;
    request["mac"] = cryptobox::b64(proof);
    int64_t total = 0;
    // At most MAX_PAGES pages are pulled per call, and anything left waits for a later call.
    for (int page = 0; page < MAX_PAGES; ++page) {
        const Reply reply = _request(url, request);
        if (!accepted(reply, "vr_items"))
            throw RelayError("relève refusée : " + _err_text(reply.status, reply.object));
        const std::vector<Item> items = page_items(*reply.object);
        total += static_cast<int64_t>(items.size());
        const auto session = text_member(*reply.object, "session");
        std::vector<std::string> ids;
        // process runs only on non-empty pages, and the ids it returns are the ones acknowledged.
        if (!items.empty()) ids = process(items);
        if (!ids.empty() && session) {
            try {
                (void)ack(url, pk, *session, ids);
            } catch (const std::exception&) {
                // Unacknowledged envelopes stay on the node and come again at a later poll.
            }
        }
        const auto more = reply.object->find("more");
        const bool has_more =
            more != reply.object->end() && more->is_boolean() && more->get<bool>();
        // Paging stops when "more" is not true, when there is no session, or when process returned
        // no ids.
        if (!has_more || !session || ids.empty()) return total;
        request = fetch_request(pk);
        request["session"] = *session;
    }
    // Reached only after MAX_PAGES pages that all had "more" set.
    return total;
}

int64_t ack(const std::string& url, const std::string& pk_b64, const std::string& session,
            const std::vector<std::string>& ids) {
    Json body = Json::object();
    body["op"] = "ack";
    body["pk"] = pk_b64;
    body["session"] = session;
    // The ids go out as a JSON array of strings.
    body["ids"] = ids;
    const Reply reply = _request(url, body);
    if (!accepted(reply, "vr_ok"))
        throw RelayError("acquittement refusé : " + _err_text(reply.status, reply.object));
    // The number of envelopes the node reports deleted, 0 when the member is missing or not
    // positive.
    return count_member(*reply.object, "deleted");
}

}  // namespace tavrune::relayclient
