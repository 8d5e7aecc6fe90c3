#pragma once
// The family names of the installed fonts, for the page's font pickers. The list is read once per
// process and then kept; a warm-up thread started with the application reads it early so that the
// first request finds it ready.

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Style words that registry names carry after the family, tried in this order (exact, case-sensitive).
inline constexpr std::array<std::string_view, 19> kFontStyleSuffixes = {" Bold Italic",
                                                                        " Bold Oblique",
                                                                        " Semibold Italic",
                                                                        " SemiBold Italic",
                                                                        " Semilight Italic",
                                                                        " SemiLight Italic",
                                                                        " Light Italic",
                                                                        " Medium Italic",
                                                                        " Regular Italic",
                                                                        " Bold",
                                                                        " Oblique",
                                                                        " Italic",
                                                                        " Semibold",
                                                                        " SemiBold",
                                                                        " Semilight",
                                                                        " SemiLight",
                                                                        " Regular",
                                                                        " Medium",
                                                                        " Light"};

// The family a registry name stands for: the name cut before " (", trimmed, leading "@" removed, and
// style suffixes removed one after another while at least two bytes would remain. None when nothing
// is left.
std::optional<std::string> font_family_of(std::string_view registry_name);

// Family names of the given registry names, one per Unicode lower-case form (the first spelling met
// wins), in ascending byte order of those lower-case forms.
std::vector<std::string> reduce_font_names(const std::vector<std::string>& registry_names);

// Reads the installed fonts and reduces them as above.
std::vector<std::string> enumerate_installed_fonts();

// A list computed by its first caller and then kept. Callers arriving together wait for the first;
// every caller gets its own copy.
struct FontCache {
    std::once_flag once;
    std::vector<std::string> list; // written once, under `once`
};

std::vector<std::string> cached_fonts(FontCache& cache,
                                      const std::function<std::vector<std::string>()>& enumerate);

// The process's font list (computed by `enumerate_installed_fonts` on first use).
std::vector<std::string> cached_system_fonts();

// Starts the warm-up thread that fills the process's font list. Called once from start-up; failing to
// start the thread is a broken invariant.
void start_font_warmup();

// `list_system_fonts`: answers the family names; never rejects.
std::vector<std::string> list_system_fonts();

} // namespace quillet
