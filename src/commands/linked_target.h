#pragma once
// Which files a followed link, or a path the user typed or pasted, may open. Such a path comes from a
// document's text, so it is only ever taken as a document: a regular file of a format Quillet opens,
// after every link on the way is resolved, and never one in the kernel's file systems or /etc.

#include <filesystem>
#include <string_view>

#include "files/path_broker.h"

namespace quillet {

inline constexpr std::string_view kLinkedNotADocument =
    "linked path is not authorized: only documents Quillet opens can be linked";

// Whether a linked file may be granted by name: its format is known and it is none of the
// configuration files a page has no business opening.
bool linked_name_openable(std::string_view path);

// Whether a canonical path lies in /proc, /sys, /dev or /etc (the folders themselves included).
bool in_system_area(const std::filesystem::path& canonical);

// The canonical path of a linked document: `canonical_existing_file`, then refused with
// `kLinkedNotADocument` when it lies in a system area or its resolved name is not openable.
BrokerResult<std::filesystem::path> linked_document_target(std::string_view target);

} // namespace quillet
