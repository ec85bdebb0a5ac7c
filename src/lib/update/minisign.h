#pragma once
// Verification of minisign signatures (Ed25519) with libsodium.
//
// Only the prehashed form ("ED": the signature covers the BLAKE2b-512 hash of the file) is accepted,
// and the trusted comment's global signature must hold as well. The legacy form ("Ed", signing the
// raw file) is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kivora::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_sig{};
};

// Any reason a key or signature is refused; the text says which part (German, shown to the user).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts the key file text (two lines) or the Base64 encoding of that text, or the bare key line.
PublicKey parse_public_key(std::string_view text);

// Accepts the signature file text (four lines) or the Base64 encoding of that text.
Signature parse_signature(std::string_view text);

// Throws Error when the signature does not hold for `data` under `key`.
void verify(const PublicKey& key, const Signature& sig, std::string_view data);

// Incremental form for large files: feed the data, then check.
class Verifier {
 public:
  Verifier(PublicKey key, Signature sig);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;
  void update(const void* data, std::size_t size);
  void finish();  // throws Error
 private:
  struct State;
  PublicKey key_;
  Signature sig_;
  State* state_;
};

// Hex form of a key id as minisign prints it (its own byte order, no leading zeros).
std::string key_id_hex(const std::array<std::uint8_t, 8>& id);

}  // namespace kivora::minisign
