#pragma once
// Commands about one open image: the pictures beside it in its folder, in viewing order, and handing it
// to an outside program for editing.

#include <compare>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/command_error.h"
#include "platform/launcher.h"

namespace quillet {

struct PathBroker;

// Natural viewing order of two file names: runs of ASCII digits compare by value (fewer leading zeros
// first when equal), everything else by code point with only ASCII letters folded to lower case.
std::strong_ordering compare_image_names(std::string_view a, std::string_view b);

// The images directly in `folder` (regular files, links followed, with an image extension), as
// canonical paths inside the folder's canonical form, sorted stably by `compare_image_names` of their
// names, each path once. Fails when the folder cannot be resolved or listed, part way included.
std::expected<std::vector<std::filesystem::path>, std::error_code>
collect_sibling_images(const std::filesystem::path& folder);

// `list_sibling_images` {path}: the path keys of the images beside a granted image, each granted.
// Runs on the blocking pool.
std::expected<std::vector<std::string>, CommandError> list_sibling_images(PathBroker& broker,
                                                                          std::string_view path);

// `edit_image_external` {path}: opens a granted image in the desktop's paint program, or in the
// default program for its type when there is none or it cannot start. Only images are handed over:
// the default program of another kind of file may run it.
std::expected<void, CommandError> edit_image_external(PathBroker& broker, std::string_view path);
std::expected<void, CommandError> edit_image_external(PathBroker& broker, std::string_view path,
                                                      const platform::DesktopLauncher& launcher);

} // namespace quillet
