#pragma once
// The update service: asks the configured endpoint for the release manifest over HTTPS, compares its
// version with this build's, and downloads the artefact into the private folder, where it is written
// only once its minisign signature verifies. Replacing a package-managed program is the package
// manager's work: the verified package is handed to the desktop's installer, and the program neither
// replaces itself nor restarts.
//
// Both commands run on the blocking pool and reject with a plain text. The release the last check found
// is held by this module (behind its own lock) for the download; a new check replaces it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/release.h"

namespace quillet {

inline constexpr const char* kUpdatesNotSetUp = "Updates are not set up for this build";
inline constexpr std::uint64_t kUpdateDownloadCap = 536'870'912; // 512 MiB

struct UpdateConfig {
    std::vector<std::string> endpoints;
    std::string public_key;
    std::string current_version;
    std::string target;
    bool allow_loopback_http = false;
};

// This build's settings; under automation the endpoint and key of a test server may come from
// QUILLET_UPDATE_ENDPOINT and QUILLET_UPDATE_PUBLIC_KEY (and plain http to 127.0.0.1 is allowed).
UpdateConfig update_config();

// One HTTP GET: the status and body, with each received chunk reported (total: the length the
// server announced, if any). Fails on a transport error or a body over `cap`.
struct HttpReply {
    unsigned status = 0;
    std::string body;
};
using ChunkReport = std::function<void(std::optional<std::uint64_t> total, std::size_t chunk)>;
using HttpGet = std::function<std::expected<HttpReply, std::string>(const std::string& url, std::uint64_t cap,
                                                                    const ChunkReport& report)>;
HttpGet soup_http_get();

// The newer release the endpoint offers, or none.
std::expected<std::optional<ReleaseRecord>, std::string> find_update(const UpdateConfig& config,
                                                                     const HttpGet& get);

// Downloads a release, reporting "Started", "Progress" and "Finished" as `progress` events, and
// verifies it against the key; answers the verified bytes. Nothing is written here.
std::expected<std::string, std::string>
download_verified(const UpdateConfig& config, const ReleaseRecord& release, const HttpGet& get,
                  const std::function<void(nlohmann::json)>& progress);

// The file name the package is kept under: the last segment of its URL when it is a plain name.
std::string package_file_name(const std::string& url);

// `check_for_update`: {version, notes} of a newer release, or none.
std::expected<std::optional<nlohmann::json>, std::string> check_for_update();
// `download_and_install_update`: downloads and verifies the release the last check found, keeps it in
// the private folder and hands it to the installer; answers {path}.
std::expected<nlohmann::json, std::string> download_and_install_update();

} // namespace quillet
