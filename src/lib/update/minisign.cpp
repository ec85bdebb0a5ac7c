/*
 * Turns minisign key and signature texts into fixed-size binary fields and checks data against
 * them with libsodium. Both parsers send their input through unwrap, lines_of and b64, then test
 * the decoded length and the algorithm bytes before they use a field. A Verifier hashes the pieces
 * handed to update and compares only in finish, so data counts as unchecked until finish has
 * returned. Refusals in the parsers and in finish leave as Error.
 */
#include "lib/update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace kivora::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxComment = 1024;

// sodium_init returns 1 when the library is already set up, so calling this before each use is
// fine and only a negative result is a failure.
void init_sodium() {
  if (sodium_init() < 0) throw Error("Kryptobibliothek nicht verfügbar");
}

std::optional<std::vector<std::uint8_t>> b64(std::string_view s) {
  init_sodium();
  // Four characters carry three bytes; the extra 3 covers a cut-off group and keeps the buffer
  // non-empty for empty input. A 56-character key line gets 45 bytes of room for its 42.
  std::vector<std::uint8_t> out(s.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first character outside the alphabet and still
  // reports success. Comparing that pointer with the end of the input is what refuses trailing
  // text.
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != s.data() + s.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The returned views point into `text`, so the caller's string must outlive them. Blank lines at
// the end are dropped, but one in the middle stays and counts, which makes the parsers' line
// counts fail.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    auto line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Key and signature texts are short; a text without the comment header may be the Base64 form of
// the whole file (as update manifests carry it).
std::string unwrap(std::string_view text, const char* what) {
  // Trimming serves only the tests below; when nothing is decoded, the caller gets the untrimmed
  // text back.
  std::string_view t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n')) t.remove_prefix(1);
  if (t.size() > 8192) throw Error(std::string(what) + ": zu lang");
  if (starts_with(t, kUntrusted)) return std::string(text);
  // A bare key line is valid Base64 too, so decoding alone proves nothing. Only a result that
  // begins with the comment header is taken as the wrapped file.
  if (auto raw = b64(t); raw && starts_with(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()), kUntrusted))
    return std::string(raw->begin(), raw->end());
  return std::string(text);
}

}  // namespace

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The last byte is printed first: an id of 34 12 followed by six zero bytes becomes
  // 0000000000001234 and leaves as 1234.
  for (int i = 7; i >= 0; --i) {  // minisign prints the little-endian id as a number
    out += hex[id[static_cast<std::size_t>(i)] >> 4];
    out += hex[id[static_cast<std::size_t>(i)] & 15];
  }
  // Without leading zeros, as minisign writes it in its comment lines, so the two can be compared.
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

PublicKey parse_public_key(std::string_view input) {
  // A named string, because the lines and key_line below are views into it.
  const std::string text = unwrap(input, "Öffentlicher Schlüssel");
  const auto lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 2 && starts_with(lines[0], kUntrusted) && lines[0].size() <= kUntrusted.size() + kMaxComment)
    key_line = lines[1];
  else if (lines.size() == 1 && !starts_with(lines[0], kUntrusted))
    key_line = lines[0];
  else
    throw Error("Öffentlicher Schlüssel: ungültiges Format");
  const auto raw = b64(key_line);
  if (!raw) throw Error("Öffentlicher Schlüssel: ungültiges Base64");
  // Two algorithm bytes, eight of key id and 32 of key make 42, which also fixes the copy offsets
  // 2 and 10.
  if (raw->size() != 2 + 8 + 32) throw Error("Öffentlicher Schlüssel: falsche Länge");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') throw Error("Öffentlicher Schlüssel: unbekannter Algorithmus");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Signature parse_signature(std::string_view input) {
  const std::string text = unwrap(input, "Signatur");
  const auto lines = lines_of(text);
  // The four lines in order: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    throw Error("Signatur: ungültiges Format");
  if (lines[0].size() > kUntrusted.size() + kMaxComment || lines[2].size() > kTrusted.size() + kMaxComment)
    throw Error("Signatur: Kommentar zu lang");
  const auto raw = b64(lines[1]);
  if (!raw) throw Error("Signatur: ungültiges Base64");
  if (raw->size() != 2 + 8 + 64) throw Error("Signatur: falsche Länge");
  Signature s;
  std::memcpy(s.algorithm.data(), raw->data(), 2);
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.sig.data(), raw->data() + 10, 64);
  // The legacy mark differs from the accepted one only in the case of its second letter; testing
  // it first gives the user a more exact message.
  if (s.algorithm[0] == 'E' && s.algorithm[1] == 'd')
    throw Error("Signatur: veraltetes Format ohne Vorab-Hash wird nicht akzeptiert");
  if (s.algorithm[0] != 'E' || s.algorithm[1] != 'D') throw Error("Signatur: unbekannter Algorithmus");
  // The prefix must go, since the global signature covers only the text behind it.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = b64(lines[3]);
  if (!global) throw Error("Signatur: ungültiges Base64 der globalen Signatur");
  if (global->size() != 64) throw Error("Signatur: falsche Länge der globalen Signatur");
  std::memcpy(s.global_sig.data(), global->data(), 64);
  return s;
}

// Defined here so that the header does not need sodium.h.
struct Verifier::State {
  crypto_generichash_state hash;
};

Verifier::Verifier(PublicKey key, Signature sig) : key_(key), sig_(std::move(sig)), state_(new State) {
  init_sodium();
  // Null key and length 0 select the unkeyed hash; the output length must equal the one finish
  // asks for.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Verifier::~Verifier() { delete state_; }

void Verifier::update(const void* data, std::size_t size) {
  crypto_generichash_update(&state_->hash, static_cast<const unsigned char*>(data), size);
}

// Repeats the algorithm test because a Signature is a plain struct that can be filled without
// parse_signature. Taking the digest closes the hash, so no update may follow.
void Verifier::finish() {
  if (sig_.algorithm[0] != 'E' || sig_.algorithm[1] != 'D') throw Error("Signatur: unbekannter Algorithmus");
  if (sodium_memcmp(sig_.key_id.data(), key_.key_id.data(), 8) != 0)
    throw Error("Signatur: mit einem anderen Schlüssel erstellt");
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state_->hash, digest, sizeof digest);
  if (crypto_sign_verify_detached(sig_.sig.data(), digest, sizeof digest, key_.key.data()) != 0)
    throw Error("Signatur: stimmt nicht mit dem Paket überein");
  // The global signature covers the 64 signature bytes followed by the trusted comment. That ties
  // the comment to this signature, so one taken from another release does not pass.
  std::vector<unsigned char> global(sig_.sig.begin(), sig_.sig.end());
  global.insert(global.end(), sig_.trusted_comment.begin(), sig_.trusted_comment.end());
  if (crypto_sign_verify_detached(sig_.global_sig.data(), global.data(), global.size(), key_.key.data()) != 0)
    throw Error("Signatur: vertrauenswürdiger Kommentar verändert");
}

void verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  Verifier v(key, sig);
  v.update(data.data(), data.size());
  v.finish();
}

}  // namespace kivora::minisign
