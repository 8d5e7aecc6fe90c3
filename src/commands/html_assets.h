#pragma once
// Relative assets: lets a viewer read the style sheets, images, fonts, media and scripts that an
// opened HTML, Markdown or MDX document names by relative path, without a grant of their own. A file
// is served only when it lies inside a folder the user's grant already implies (the document's own
// folder, or the folder of a granted site entry page), has an allowed type and fits the inline cap.
// The service keeps no state and grants nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.h"

namespace quillet {

struct PathBroker;

// Inclusive caps: assets and scripts travel inline in a JSON answer.
inline constexpr std::uint64_t kRelativeScriptCap = 2'097'152; // 2 MiB
inline constexpr std::uint64_t kRelativeAssetCap = 8'388'608;  // 8 MiB

// Where a document may reach: its own folder, and the folder relative references must stay inside.
struct SiteScope {
    std::filesystem::path document_folder;
    std::filesystem::path site_root; // canonical
};

// Checks the document (and the entry page, when given) are granted regular files and that the
// document lies inside the entry page's folder. Without an entry page both folders are the
// document's own.
std::expected<SiteScope, CommandError>
resolve_site_root(std::string_view doc_path, const std::optional<std::string>& root_path, PathBroker& broker);

// The canonical path of an existing file or folder that `rel` names from the document folder ("/" and
// "\" both separate; an absolute `rel` stands alone), which must lie inside the site root. Links and
// ".." are resolved before the containment test. Fails with a refusal text.
std::expected<std::filesystem::path, std::string>
resolve_within_root(const std::filesystem::path& document_folder, std::string_view rel,
                    const std::filesystem::path& site_root);

// A reference from a document: its site scope, then the canonical target inside the site root; a
// refusal of the second step is classified.
struct ResolvedReference {
    SiteScope scope;
    std::filesystem::path target;
};
std::expected<ResolvedReference, CommandError> resolve_reference(PathBroker& broker,
                                                                 std::string_view doc_path,
                                                                 std::string_view rel,
                                                                 const std::optional<std::string>& root_path);

// The folder's "index.html", else its "index.htm", when it is an existing regular file.
std::optional<std::filesystem::path> find_folder_index(const std::filesystem::path& folder);

// Whether `inner` is `root` or lies below it, comparing whole components of two canonical paths.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& root);

// The MIME type of an allowed asset extension (any letter case), or none.
std::optional<std::string_view> asset_mime_for_extension(std::string_view extension);
bool is_script_extension(std::string_view extension);

// ---- command bodies (their file work belongs on the blocking pool) ----------------------------------

// `read_relative_script` {docPath, rel, rootPath?}: the file's UTF-8 text.
std::expected<std::string, CommandError> read_relative_script(PathBroker& broker, std::string_view doc_path,
                                                              std::string_view rel,
                                                              const std::optional<std::string>& root_path);

// `read_relative_asset` {docPath, rel, rootPath?}: {"mime", "base64"} in that order.
std::expected<nlohmann::ordered_json, CommandError>
read_relative_asset(PathBroker& broker, std::string_view doc_path, std::string_view rel,
                    const std::optional<std::string>& root_path);

} // namespace quillet
