/*
 * Turns the text of a minisign key or signature into fixed-size arrays and checks data against
 * them with libsodium. Both parsers undo an outer base64 layer if there is one, split the text
 * into trimmed lines, then decode the base64 lines and check their exact length before copying
 * bytes out. The verifier takes the parsed structs and succeeds only if the key id, the data's
 * signature and the trusted comment's signature all match.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <vector>

namespace quillet {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::expected<std::vector<std::uint8_t>, std::string> from_base64(std::string_view text) {
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0)
        return std::unexpected(std::string("the signature library could not start"));
    std::vector<std::uint8_t> out(text.size());
    std::size_t len = 0;
    const char* end = nullptr;
    // The decoder can stop early at a character outside the alphabet and still report success, so
    // the end pointer must reach the end of the text. The buffer is as long as the text, which is
    // enough because four characters give at most three bytes.
    if (text.empty() ||
        sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string("not valid base64"));
    out.resize(len);
    return out;
}

// The views point into the caller's text, which must outlive them. Blank lines are dropped and a
// CR before the newline is trimmed, so neither affects the line counts the parsers test.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        if (!line.empty())
            out.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// A file given as the base64 of its own text is unwrapped once; anything else stays as it is.
std::string unwrapped(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.starts_with(kUntrusted) || t.find('\n') != std::string_view::npos)
        return std::string(t);
    auto decoded = from_base64(t);
    if (!decoded)
        return std::string(t);
    std::string inner(decoded->begin(), decoded->end());
    // A bare key line is valid base64 too, but it decodes to raw bytes and not to a comment line,
    // so it is returned undecoded.
    return trim(inner).starts_with(kUntrusted) ? inner : std::string(t);
}

// Reads exactly N bytes, N being the destination's size; callers check the decoded length first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
    std::copy(from, from + N, to.begin());
}

} // namespace

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    const std::string file = unwrapped(text);
    auto lines = lines_of(file);
    // The comment line is optional, but exactly one line must remain, so a comment alone is
    // refused.
    if (!lines.empty() && lines.front().starts_with(kUntrusted))
        lines.erase(lines.begin());
    if (lines.size() != 1)
        return std::unexpected(std::string("the update key is not a minisign public key"));
    auto raw = from_base64(lines.front());
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
    // and 10 below.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the update key is not a minisign public key"));
    MinisignKey key;
    copy_into(key.key_id, raw->data() + 2);
    copy_into(key.public_key, raw->data() + 10);
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    const std::string file = unwrapped(text);
    const auto lines = lines_of(file);
    const auto bad = [] { return std::unexpected(std::string("the update signature is malformed")); };
    // The count is tested first so that the indexing stays in range.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return bad();
    auto raw = from_base64(lines[1]);
    // The layout is the key's with a longer tail: 2 + 8 + 64 = 74 bytes.
    if (!raw || raw->size() != 74 || (*raw)[0] != 'E')
        return bad();
    MinisignSignature sig;
    if ((*raw)[1] == 'D')
        sig.prehashed = true;
    else if ((*raw)[1] != 'd')
        return bad();
    copy_into(sig.key_id, raw->data() + 2);
    copy_into(sig.signature, raw->data() + 10);
    // Copied into an owned string because the line is a view into a local that ends with this
    // function.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = from_base64(lines[3]);
    if (!global || global->size() != 64)
        return bad();
    copy_into(sig.global_signature, global->data());
    return sig;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view data) {
    if (sodium_init() < 0)
        return std::unexpected(std::string("the signature library could not start"));
    if (sig.key_id != key.key_id)
        return std::unexpected(std::string("the update was signed with another key"));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int verified = -1;
    if (sig.prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                               key.public_key.data());
    } else {
        verified =
            crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.public_key.data());
    }
    if (verified != 0)
        return std::unexpected(std::string("the update's signature does not verify"));
    // The second signature covers the 64 signature bytes followed by the comment text without its
    // prefix, so a 20-byte comment makes an 84-byte message. This ties the comment to this one
    // signature.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.public_key.data()) != 0)
        return std::unexpected(std::string("the update's trusted comment does not verify"));
    return {};
}

} // namespace quillet
