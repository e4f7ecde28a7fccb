#pragma once
// The failures raised inside the core. Each carries its plain type name for "{kind} : {message}".
#include <stdexcept>
#include <string>

namespace tavrune {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    // The exception type's plain name, as shown to the user.
    [[nodiscard]] virtual const char* kind() const noexcept = 0;
};

#define TAVRUNE_ERROR_TYPE(Name, Base)                               \
    class Name : public Base {                                       \
      public:                                                        \
        using Base::Base;                                            \
        const char* kind() const noexcept override { return #Name; } \
    }

// Cryptographic failures: bad key lengths, short blobs, all-zero exchanges.
TAVRUNE_ERROR_TYPE(CryptoError, Error);
// A blob whose tag does not verify: wrong key, wrong associated data, altered bytes.
TAVRUNE_ERROR_TYPE(AuthenticationError, CryptoError);
// Undecodable text: base64url, hexadecimal, JSON, UTF-8.
TAVRUNE_ERROR_TYPE(DecodeError, Error);
// A file or directory that cannot be read, written or created.
TAVRUNE_ERROR_TYPE(FileError, Error);
// A refused or malformed exchange with a relay node; carries only its text.
TAVRUNE_ERROR_TYPE(RelayError, Error);
// The network failed before a reply could be read (connection, TLS, time-out).
TAVRUNE_ERROR_TYPE(TransportError, Error);

#undef TAVRUNE_ERROR_TYPE

// "{kind}" of any exception: the plain type name for ours, a readable name for the others.
std::string error_kind(const std::exception& e);

}  // namespace tavrune
