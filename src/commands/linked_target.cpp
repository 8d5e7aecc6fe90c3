#include "commands/linked_target.h"

#include <array>

#include "documents/encoding.h"
#include "documents/formats.h"

namespace quillet {

namespace {

// File names (compared lower-cased) that a link may never open, whatever their format says.
constexpr std::array<std::string_view, 5> kLinkDenylist{".env", ".npmrc", ".gitignore", ".editorconfig",
                                                        ".gitattributes"};
// The kernel's files are made up as they are read (a process's environment, its memory) and /etc holds
// the system's accounts and configuration; a name that looks like a document there is still none. A
// file without an extension is plain text to the format table, so the name alone cannot tell.
constexpr std::array<std::string_view, 4> kSystemAreas{"/proc", "/sys", "/dev", "/etc"};

} // namespace

bool linked_name_openable(std::string_view path) {
    if (format_for_path(path) == "unknown")
        return false;
    const std::string name = ascii_lowercase(std::filesystem::path(path).filename().native());
    for (std::string_view denied_name : kLinkDenylist)
        if (name == denied_name)
            return false;
    const auto ext = path_extension(path);
    return !(ext && ascii_lowercase(*ext) == "env");
}

bool in_system_area(const std::filesystem::path& canonical) {
    const std::string_view text = canonical.native();
    for (std::string_view area : kSystemAreas)
        if (text.starts_with(area) && (text.size() == area.size() || text[area.size()] == '/'))
            return true;
    return false;
}

BrokerResult<std::filesystem::path> linked_document_target(std::string_view target) {
    auto canonical = canonical_existing_file(target);
    if (!canonical)
        return canonical;
    // The resolved name decides: a link named notes.md that leads to a password file is that file.
    if (in_system_area(*canonical) || !linked_name_openable(canonical->native()))
        return std::unexpected(std::string(kLinkedNotADocument));
    return canonical;
}

} // namespace quillet
