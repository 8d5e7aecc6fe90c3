#pragma once
// What a release manifest says and whether it is newer: semantic versions, the manifest's record for
// this platform, and the addresses the updater may fetch.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers; empty for a release
};

// "1.2.3", "v1.2.3", "1.2.3-beta.2+build.5" (build metadata is ignored); none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence as semantic versioning orders it: a pre-release comes before its release; numeric
// identifiers compare as numbers and before alphanumeric ones.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

struct ReleaseRecord {
    std::string version;
    std::string url;
    std::string signature; // the minisign signature file's text, or its base64
    std::string notes;
};

// The manifest: {"version", "notes"?, and either "url" and "signature" or "platforms": {target: {"url",
// "signature"}}}. The platform's own record wins over the top-level one.
std::expected<ReleaseRecord, std::string> parse_release_manifest(std::string_view json,
                                                                 std::string_view target);

// The platform name put in place of "{{target}}": "linux-" and the machine ("linux-x86_64").
std::string update_target();

// The endpoint with every "{{target}}" replaced.
std::string expand_endpoint(std::string_view endpoint, std::string_view target);

// Whether the updater may fetch `url`: https anywhere; plain http only to 127.0.0.1, and only when
// `allow_loopback_http` (the program runs under automation, against a test server).
bool update_url_allowed(std::string_view url, bool allow_loopback_http);

} // namespace quillet
