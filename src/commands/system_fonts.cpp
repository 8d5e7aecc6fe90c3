/*
 * Turns the platform's raw font names into a sorted list of families with one spelling each, and
 * keeps that list for the process. Names pass from the platform through the reduction into a cache
 * that is filled once. The warm-up thread and page requests share this cache, so whichever comes
 * first does the reading.
 */
#include "commands/system_fonts.h"

#include <map>
#include <system_error>
#include <thread>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.h"
#include "documents/encoding.h"
#include "platform/fonts.h"
#include "state/logs.h"

namespace quillet {

namespace {

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the key independent of the user's language; Turkish rules, for one,
    // lower "I" differently.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace

std::optional<std::string> font_family_of(std::string_view name) {
    if (const auto note = name.find(" ("); note != std::string_view::npos)
        name = name.substr(0, note);
    name = trim_unicode_whitespace(name);
    while (!name.empty() && name.front() == '@')
        name.remove_prefix(1);
    name = trim_unicode_whitespace(name);
    if (name.empty())
        return std::nullopt;
    // Each removal restarts the suffix list, so stacked styles come off in turn: "Arial Light
    // Bold" becomes "Arial Light", then "Arial".
    for (bool removed = true; removed;) {
        removed = false;
        for (const std::string_view suffix : kFontStyleSuffixes) {
            // The two spare bytes keep very short names whole: "A Bold" stays, since one byte
            // would be left.
            if (name.size() >= suffix.size() + 2 && name.ends_with(suffix)) {
                name = trim_unicode_whitespace(name.substr(0, name.size() - suffix.size()));
                removed = true;
                break;
            }
        }
    }
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

std::vector<std::string> reduce_font_names(const std::vector<std::string>& registry_names) {
    std::map<std::string, std::string> by_lower; // std::string compares byte by byte
    for (const auto& raw : registry_names) {
        auto family = font_family_of(raw);
        if (!family)
            continue;
        // When the key exists, try_emplace moves nothing, so the first spelling stays.
        by_lower.try_emplace(unicode_lower(*family), std::move(*family));
    }
    std::vector<std::string> out;
    out.reserve(by_lower.size());
    for (auto& [lower, spelling] : by_lower)
        out.push_back(std::move(spelling));
    return out;
}

std::vector<std::string> enumerate_installed_fonts() {
    return reduce_font_names(platform::installed_font_family_names());
}

std::vector<std::string> cached_fonts(FontCache& cache,
                                      const std::function<std::vector<std::string>()>& enumerate) {
    // If `enumerate` throws, the flag stays unset and the next caller tries again.
    std::call_once(cache.once, [&] { cache.list = enumerate(); });
    return cache.list;
}

std::vector<std::string> cached_system_fonts() {
    // Never destroyed: the warm-up thread may still be filling it while the process ends.
    static FontCache* const cache = new FontCache();
    return cached_fonts(*cache, enumerate_installed_fonts);
}

void start_font_warmup() {
    try {
        // Detached: the thread owns nothing but its copy of the list and ends when the list is read.
        std::thread([] {
            // An exception leaving a thread's function would end the process.
            try {
                (void)cached_system_fonts();
            } catch (...) {
                // A failed read leaves the list to the first request.
            }
        }).detach();
    } catch (const std::system_error&) {
        fatal_error("unable to start the font warm-up thread");
    }
}

std::vector<std::string> list_system_fonts() {
    return cached_system_fonts();
}

} // namespace quillet
