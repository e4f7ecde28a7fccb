#pragma once
// Byte strings, and a buffer for secrets that wipes itself when it dies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrune {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The bytes of a text, without copying.
inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string to_string(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Overwrites memory in a way the optimiser cannot remove.
void secure_wipe(void* data, std::size_t size) noexcept;
inline void secure_wipe(Bytes& b) noexcept {
    secure_wipe(b.data(), b.size());
}
inline void secure_wipe(std::string& s) noexcept {
    secure_wipe(s.data(), s.size());
}

// Private keys and derived keys. Not copyable (copies would escape the wipe); clone() is explicit.
class SecureBytes {
  public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size) : data_(size, 0) {}
    explicit SecureBytes(ByteView from) : data_(from.begin(), from.end()) {}
    // Takes the bytes and wipes the source.
    static SecureBytes take(Bytes& from) {
        SecureBytes s(from);
        secure_wipe(from);
        from.clear();
        return s;
    }
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& other) noexcept : data_(std::move(other.data_)) {
        other.data_.clear();
    }
    SecureBytes& operator=(SecureBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            data_ = std::move(other.data_);
            other.data_.clear();
        }
        return *this;
    }
    ~SecureBytes() { wipe(); }

    [[nodiscard]] SecureBytes clone() const { return SecureBytes(view()); }
    [[nodiscard]] const uint8_t* data() const { return data_.data(); }
    [[nodiscard]] uint8_t* data() { return data_.data(); }
    [[nodiscard]] std::size_t size() const { return data_.size(); }
    [[nodiscard]] bool empty() const { return data_.empty(); }
    [[nodiscard]] ByteView view() const { return {data_.data(), data_.size()}; }
    operator ByteView() const { return view(); }  // NOLINT: used as a plain byte view everywhere
    [[nodiscard]] auto begin() const { return data_.begin(); }
    [[nodiscard]] auto end() const { return data_.end(); }
    friend bool operator==(const SecureBytes& a, const SecureBytes& b) {
        return a.data_ == b.data_;
    }

  private:
    void wipe() noexcept { secure_wipe(data_.data(), data_.size()); }
    std::vector<uint8_t> data_;
};

inline bool equal_bytes(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace tavrune
