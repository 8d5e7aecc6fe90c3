#pragma once
// The installed fonts, as the system's font registry names them.

#include <string>
#include <vector>

namespace quillet::platform {

// One family name per installed font face, in the registry's own order, duplicates included. Names that
// are not valid UTF-8 are left out. Empty when the registry cannot be read. Callable from any thread.
std::vector<std::string> installed_font_family_names();

} // namespace quillet::platform
