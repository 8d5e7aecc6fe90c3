/*
 * Makes a token by hex-encoding 16 random bytes from libsodium.
 */
#include "base/random_token.h"

#include <array>

#include <sodium.h>

namespace quillet {

std::optional<std::string> random_hex_token(std::string_view prefix) {
    // Set up once per process; sodium_init answers 1 when already initialised, so only negatives
    // mean failure.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 2 * 16 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    std::string token(prefix);
    token.append(hex.data(), 2 * 16);
    return token;
}

} // namespace quillet
