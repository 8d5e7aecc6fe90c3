/*
 * Decides which release a manifest offers and which addresses may be fetched. Versions are parsed
 * strictly into numbers and pre-release identifiers, and the comparison relies on that strictness,
 * since it works on digit strings without converting them. The manifest reader uses the same
 * parser, so a record it returns has a version that parses. The target name built from the running
 * machine fills the endpoint's placeholder and can also select the manifest's platform record.
 */
#include "updates/release.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace quillet {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
    // A leading zero is refused, so "0" passes and "01" does not.
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0'))
        return std::nullopt;
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too large for 64 bits gives an error code here, so it is refused and doesn't wrap.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

bool identifier_ok(std::string_view s) {
    if (s.empty())
        return false;
    const bool chars = std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
    // The leading-zero rule applies to purely numeric identifiers: "01" is refused while "0a" and
    // "0" pass.
    return chars && !(all_digits(s) && s.size() > 1 && s.front() == '0');
}

// Empty pieces are kept, so "1..3" gives three parts with an empty middle one, which the callers
// then refuse. An empty text gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return out;
        start = at + 1;
    }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // With no leading zeros, the longer digit string is the larger number: "9" sorts before
        // "10" because 1 < 2. Equal lengths compare digit by digit, so identifiers beyond 64 bits
        // still order correctly.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (na != nb)
        return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    // Build metadata is cut off before the search for a hyphen, because it may contain one: in
    // "1.2.3+a-b" the hyphen must not start a pre-release. It is still checked, so "1.2.3+" is
    // refused.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '-';
                }))
                return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    std::string_view pre;
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.2.3-a-b" has
    // the single identifier "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
        if (pre.empty())
            return std::nullopt;
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3)
        return std::nullopt;
    SemVer v;
    const auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (!pre.empty())
        for (auto id : split(pre, '.')) {
            if (!identifier_ok(id))
                return std::nullopt;
            v.prerelease.emplace_back(id);
        }
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // At least one side is a full release here. Equal sizes then mean that both are; otherwise the
    // side without identifiers is the greater, so 1.0.0 comes after 1.0.0-beta.
    if (a.prerelease.empty() || b.prerelease.empty())
        return b.prerelease.size() == a.prerelease.size() ? std::strong_ordering::equal
               : a.prerelease.empty()                     ? std::strong_ordering::greater
                                                          : std::strong_ordering::less;
    const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0)
            return c;
    // When all shared identifiers are equal, the longer list wins: "alpha" comes before "alpha.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

std::expected<ReleaseRecord, std::string> parse_release_manifest(std::string_view json,
                                                                 std::string_view target) {
    const auto bad = [](const std::string& why) { return std::unexpected("the release manifest " + why); };
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value.
    const nlohmann::json m = nlohmann::json::parse(json, nullptr, false);
    if (m.is_discarded() || !m.is_object())
        return bad("is not a JSON object");
    ReleaseRecord r;
    // A missing key and a value of another type both read as an empty string, which the checks
    // below treat as absent.
    const auto text = [](const nlohmann::json& o, const char* key) -> std::string {
        const auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    r.version = text(m, "version");
    if (!parse_semver(r.version))
        return bad("has no valid version");
    r.notes = text(m, "notes");
    r.url = text(m, "url");
    r.signature = text(m, "signature");
    if (const auto platforms = m.find("platforms"); platforms != m.end() && platforms->is_object()) {
        if (const auto own = platforms->find(std::string(target));
            own != platforms->end() && own->is_object()) {
            // Both fields are replaced together, even by empty strings, so an address from the
            // platform record is never paired with the top-level signature. If the target has no
            // record, the top-level pair stays.
            r.url = text(*own, "url");
            r.signature = text(*own, "signature");
        }
    }
    if (r.url.empty() || r.signature.empty())
        return bad("offers nothing for " + std::string(target));
    return r;
}

std::string update_target() {
    struct utsname u {};
    // If uname fails, the target becomes "linux-unknown".
    std::string machine = uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
    return "linux-" + machine;
}

std::string expand_endpoint(std::string_view endpoint, std::string_view target) {
    static constexpr std::string_view kTarget = "{{target}}";
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto at = endpoint.find(kTarget, start);
        out.append(
            endpoint.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return out;
        out.append(target);
        // The search resumes after the placeholder in the endpoint, so inserted text isn't scanned
        // again. In "a/{{target}}/b" the match is at 2 and the search resumes at 12, leaving "/b".
        start = at + kTarget.size();
    }
}

bool update_url_allowed(std::string_view url, bool allow_loopback_http) {
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return false;
    // The parts are copied before the URI is released, since the getters return pointers that it
    // owns.
    const std::string scheme = g_uri_get_scheme(uri) != nullptr ? g_uri_get_scheme(uri) : "";
    const std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    const bool userinfo = g_uri_get_userinfo(uri) != nullptr;
    g_uri_unref(uri);
    if (host.empty() || userinfo)
        return false;
    if (scheme == "https")
        return true;
    // The host is compared as text, so "localhost" does not qualify.
    return allow_loopback_http && scheme == "http" && host == "127.0.0.1";
}

} // namespace quillet
