/*
 * Asks fontconfig for the family name of each installed face and returns those that are valid
 * UTF-8, unsorted and with repeats kept.
 */
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include "base/utf8.h"

namespace quillet::platform {

std::vector<std::string> installed_font_family_names() {
    std::vector<std::string> names;
    // This configuration belongs to the function, so it is destroyed at the end.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return names;
    // An empty pattern matches all fonts; the object set limits what comes back to the family
    // property.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts =
        (pattern != nullptr && objects != nullptr) ? FcFontList(config, pattern, objects) : nullptr;
    if (fonts != nullptr) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            // The first family value is the face's primary (usually English) name; the others are
            // translations of it.
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch ||
                family == nullptr)
                continue;
            // `family` points into the font set's own memory, so it is copied before the set is
            // destroyed.
            std::string name(reinterpret_cast<const char*>(family));
            if (is_valid_utf8(name))
                names.push_back(std::move(name));
        }
        FcFontSetDestroy(fonts);
    }
    if (objects != nullptr)
        FcObjectSetDestroy(objects);
    if (pattern != nullptr)
        FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return names;
}

} // namespace quillet::platform
