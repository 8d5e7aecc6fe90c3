#pragma once
// Checking a release against the signing key: minisign's public keys and signatures, Ed25519 over
// the file itself ("Ed") or over its BLAKE2b-512 hash ("ED"), with the key id matched and the trusted
// comment's own signature checked too. Nothing is handed on unless every part verifies.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillet {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED": the signature covers BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// A public key as the key file holds it (its two lines, or only the base64 line), or the base64 of the
// whole two-line file.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// A signature file's four lines, or the base64 of the whole file.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Whether `data` is what the key signed: the key ids match, the signature over the file (or its hash)
// verifies, and so does the signature over the signature and the trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view data);

} // namespace quillet
