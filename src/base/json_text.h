#pragma once
// Reading the JSON text of a call's argument object, and saying which argument spoils it when it cannot
// be read. One bad value (a lone surrogate escape, say) makes the whole text unreadable; the caller
// should hear which argument that was, not that the first one it asked for is missing.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet {

struct JsonFault {
    std::string key; // the top-level key whose value holds the fault; empty when it lies outside every value
    std::string reason; // the reader's reason, without the text it had read
};

// The parsed value of `text`, or where and why it cannot be read.
std::expected<nlohmann::json, JsonFault> read_json_text(std::string_view text);

} // namespace quillet
