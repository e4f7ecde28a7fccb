/*
 * Derives a contact's raw public key and mailbox id from its stored base64 key on each call.
 */
#include "tavrune_desktop/core/records.h"

#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/relayproto.h"

namespace tavrune {

Bytes Contact::public_key() const {
    return cryptobox::b64d(public_key_b64);
}

std::string Contact::mailbox() const {
    return relayproto::mailbox_id(public_key());
}

}  // namespace tavrune
