/*
 * Parses JSON text without exceptions and, only when that fails, reads the same text a second time
 * with an event handler that finds the fault. The first pass yields just a discarded value, so the
 * second is what recovers the top-level key and the reason.
 */
#include "base/json_text.h"

#include <cstddef>

#include "base/utf8.h"

namespace quillet {

namespace {

using nlohmann::json;

// Follows the reader through the text, keeping the top-level key whose value it is inside.
struct FaultFinder : nlohmann::json_sax<json> {
    // Counts open objects and arrays; 1 means directly inside the outermost one.
    std::size_t depth = 0;
    std::string top_key;
    bool in_value = false;
    std::string reason;

    // Runs after each complete value, containers included. In {"a":[1,2],"b":x} the key sets
    // in_value, 1 and 2 arrive at depth 2 and leave it set, and the closing bracket returns to
    // depth 1 and clears it. The fault at x is then reported under "b".
    bool scalar() {
        if (depth == 1)
            in_value = false;
        return true;
    }
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        ++depth;
        return true;
    }
    bool key(string_t& k) override {
        if (depth == 1) {
            top_key = k;
            in_value = true;
        }
        return true;
    }
    bool end_object() override {
        // Depth must drop before scalar is called, or the end of a nested object would not count
        // as the end of its key's value.
        --depth;
        return scalar();
    }
    bool start_array(std::size_t) override {
        ++depth;
        return true;
    }
    bool end_array() override {
        --depth;
        return scalar();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // The reader's text ends with what it last read, which is the caller's own input: keep the reason.
        std::string_view text = e.what();
        // Drops the library's position prefix, leaving for example "invalid literal".
        if (const auto dash = text.find(" - "); dash != std::string_view::npos)
            text.remove_prefix(dash + 3);
        if (const auto last = text.find("; last read"); last != std::string_view::npos)
            text = text.substr(0, last);
        reason = utf8_cut(text, kEchoedTextLimit);
        return false;
    }
};

} // namespace

std::expected<json, JsonFault> read_json_text(std::string_view text) {
    json value = json::parse(text, nullptr, false);
    if (!value.is_discarded())
        return value;
    FaultFinder finder;
    json::sax_parse(text, &finder);
    return std::unexpected(JsonFault{finder.in_value ? finder.top_key : std::string(),
                                     finder.reason.empty() ? "not JSON text" : finder.reason});
}

} // namespace quillet
