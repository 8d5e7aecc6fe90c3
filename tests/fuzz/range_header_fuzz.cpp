// The Range header parser: any value and file size either gives no range or one inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "documents/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    std::uint64_t file_size;
    std::memcpy(&file_size, data, 8);
    // Small sizes are where the edges are; keep a share of inputs there.
    if (data[0] & 1)
        file_size %= 4096;
    std::string_view value(reinterpret_cast<const char*>(data + 8), size - 8);
    auto range = quillet::parse_range_header(value, file_size);
    if (range && !(range->first <= range->last && range->last < file_size))
        std::abort();
    if (range && !value.starts_with("bytes="))
        std::abort();
    return 0;
}
