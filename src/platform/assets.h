#pragma once
// The front end's build, embedded in the executable: each file brotli-compressed, with its MIME type.

#include <cstddef>
#include <span>
#include <string_view>

namespace quillet::assets {

struct Asset {
    std::string_view path;  // e.g. "/index.html"
    std::string_view mime;  // exact type the page needs, e.g. "text/javascript"
    const unsigned char* data;
    std::size_t size;  // compressed size
};

// Every embedded file; defined by the generated table (or an empty one in tests).
std::span<const Asset> all();

} // namespace quillet::assets
