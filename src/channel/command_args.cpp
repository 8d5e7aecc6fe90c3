/*
 * Turns one named argument of an IPC call into a typed C++ value or a finished rejection text. The
 * readers share a chain: lookup finds the JSON value or reports a call-wide problem, required and
 * optional settle what absence means, required_of adds a type test, and the reader copies the
 * value out. Errors travel up that chain unchanged. The text and binary readers look among the
 * call's uploads before they touch the JSON object.
 */
#include "channel/command_args.h"

#include <limits>

#include "base/utf8.h"

namespace quillet {

namespace {

using nlohmann::json;

// Returns the unexpected itself, so it converts to whatever ArgResult the caller returns.
// utf8_safe comes last and covers the whole text, echoed keys and names included.
std::unexpected<std::string> invalid(const platform::IpcCall& call, std::string_view key,
                                     std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(call.name).append("`: ").append(reason);
    return std::unexpected(utf8_safe(std::move(text)));
}

std::string mismatch(const json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// The value under `key`: nullptr when the key is absent (or the call carries no argument object).
ArgResult<const json*> lookup(const platform::IpcCall& call, std::string_view key) {
    // These call-wide checks come before the key is searched, so a bytes payload or a fault
    // refuses even an optional argument instead of reading it as absent.
    if (call.bytes_payload) {
        return invalid(call, key,
                       "command " + call.name + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
    }
    if (call.args_fault) {
        // One bad value spoils the whole object: name that argument, not the one asked for first.
        const auto& fault = *call.args_fault;
        if (fault.key.empty())
            return invalid(call, key, fault.reason);
        return invalid(call, utf8_cut(fault.key, kEchoedTextLimit), fault.reason);
    }
    if (call.args.is_null())
        return nullptr;
    if (!call.args.is_object())
        return invalid(call, key, mismatch(call.args, "a map"));
    auto it = call.args.find(key);
    if (it == call.args.end())
        return nullptr;
    // The pointer leads into call.args: it holds only while the call lives and its arguments stay
    // unchanged, so readers copy out before they return.
    return &*it;
}

std::unexpected<std::string> missing(const platform::IpcCall& call, std::string_view key) {
    return invalid(call, key, "command " + call.name + " missing required key " + std::string(key));
}

// The value of a required key; a missing key is refused, null stays for the kind to refuse.
ArgResult<const json*> required(const platform::IpcCall& call, std::string_view key) {
    auto value = lookup(call, key);
    // Three outcomes are kept apart: an error from lookup, a null pointer for an absent key, and a
    // pointer to a JSON null. Only the second becomes the missing-key text.
    if (value && *value == nullptr)
        return missing(call, key);
    return value;
}

// The value of a required key that must be of one JSON type (`is` tests it).
ArgResult<const json*> required_of(const platform::IpcCall& call, std::string_view key,
                                   bool (json::*is)() const noexcept, std::string_view expected) {
    auto value = required(call, key);
    // The error test must come first: value can be dereferenced only when lookup succeeded, and
    // required has already ruled out the null pointer.
    if (value && !((**value).*is)())
        return invalid(call, key, mismatch(**value, expected));
    return value;
}

// The value of an optional key, or nullptr for absent and null alike.
ArgResult<const json*> optional(const platform::IpcCall& call, std::string_view key) {
    auto value = lookup(call, key);
    if (value && *value != nullptr && (*value)->is_null())
        return nullptr;
    return value;
}

} // namespace

std::string describe_json_value(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case json::value_t::string: {
        // Quote a bounded prefix: a document's content must not end up whole in an error text.
        constexpr std::size_t kShown = 64;
        const auto& s = value.get_ref<const std::string&>();
        // The limit counts bytes, not characters. The replace handler matters, because dump would
        // otherwise throw on a string that is not valid UTF-8.
        if (s.size() <= kShown)
            return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        // A flat cut at byte 64 could split a multi-byte character, so the end comes from
        // utf8_sequence_start. The dots go after the closing quote, outside the quoted text.
        const std::size_t cut = utf8_sequence_start(s, kShown);
        return "string " + json(s.substr(0, cut)).dump(-1, ' ', false, json::error_handler_t::replace) +
               "...";
    }
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        break;
    }
    return "unknown value";
}

ArgResult<std::string> arg_text(const platform::IpcCall& call, std::string_view key) {
    // An upload under the key wins over a JSON member of the same name; the JSON object, faults
    // included, is then not looked at.
    if (auto uploaded = call.uploads.find(key); uploaded != call.uploads.end())
        return uploaded->second;
    if (call.upload_pieces.contains(key))
        return invalid(call, key, "this content cannot come in pieces");
    auto value = required_of(call, key, &json::is_string, "a string");
    if (!value)
        return std::unexpected(std::move(value.error()));
    return (*value)->get<std::string>();
}

ArgResult<TextContent> arg_text_content(const platform::IpcCall& call, std::string_view key) {
    // Streams must be looked for before arg_text is called, since arg_text refuses a key that
    // comes in pieces.
    if (auto streamed = call.upload_pieces.find(key); streamed != call.upload_pieces.end())
        return TextContent(streamed->second);
    auto text = arg_text(call, key);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return TextContent(std::move(*text));
}

ArgResult<BinaryContent> arg_binary(const platform::IpcCall& call, std::string_view key) {
    // Uploaded bytes are raw, so the flag is false. With uploads ruled out, what arg_text yields
    // below came from a JSON string and is marked as base64; it is not decoded here.
    if (auto uploaded = call.uploads.find(key); uploaded != call.uploads.end())
        return BinaryContent{uploaded->second, false};
    auto text = arg_text(call, key);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return BinaryContent{std::move(*text), true};
}

ArgResult<std::optional<std::string>> arg_optional_text(const platform::IpcCall& call, std::string_view key) {
    auto value = optional(call, key);
    if (!value)
        return std::unexpected(std::move(value.error()));
    if (*value == nullptr)
        return std::nullopt;
    if (!(*value)->is_string())
        return invalid(call, key, mismatch(**value, "a string"));
    return (*value)->get<std::string>();
}

ArgResult<std::optional<std::int64_t>> arg_optional_integer(const platform::IpcCall& call,
                                                            std::string_view key) {
    auto value = optional(call, key);
    if (!value)
        return std::unexpected(std::move(value.error()));
    if (*value == nullptr)
        return std::nullopt;
    const json& v = **value;
    // is_number_integer is true for unsigned numbers as well, so they are excluded here and get
    // the range check below. In parsed JSON, -5 takes this path and 5 takes the next; 2.0 is a
    // float and is refused at the end.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // 9223372036854775807 still fits; 9223372036854775808 is refused here, because the cast
        // below would turn it into a negative number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return invalid(call, key, "invalid value: integer `" + v.dump() + "`, expected i64");
        return static_cast<std::int64_t>(u);
    }
    return invalid(call, key, mismatch(v, "i64"));
}

ArgResult<bool> arg_boolean(const platform::IpcCall& call, std::string_view key) {
    // A null value passes the presence check but fails the type test, so it is reported as a wrong
    // type and not as a missing key.
    auto value = required_of(call, key, &json::is_boolean, "a boolean");
    if (!value)
        return std::unexpected(std::move(value.error()));
    return (*value)->get<bool>();
}

ArgResult<std::optional<bool>> arg_optional_boolean(const platform::IpcCall& call, std::string_view key) {
    auto value = optional(call, key);
    if (!value)
        return std::unexpected(std::move(value.error()));
    if (*value == nullptr)
        return std::nullopt;
    if (!(*value)->is_boolean())
        return invalid(call, key, mismatch(**value, "a boolean"));
    return (*value)->get<bool>();
}

ArgResult<std::vector<std::string>> arg_text_list(const platform::IpcCall& call, std::string_view key) {
    auto value = required_of(call, key, &json::is_array, "a sequence");
    if (!value)
        return std::unexpected(std::move(value.error()));
    const json& v = **value;
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // The first element of another type refuses the whole list, and the reason describes that
        // element but not its position. An empty array gives an empty list.
        if (!item.is_string())
            return invalid(call, key, mismatch(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

ArgResult<TabList> arg_tab_list(const platform::IpcCall& call, std::string_view key) {
    auto value = required_of(call, key, &json::is_array, "a sequence");
    if (!value)
        return std::unexpected(std::move(value.error()));
    const json& v = **value;
    TabList out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // The order of checks matters: indexing a const array past its end is undefined, so type
        // and length are settled before either element is read. For ["a"] the reason is: invalid
        // length 1, expected a tuple of size 2.
        if (!item.is_array())
            return invalid(call, key, mismatch(item, "a tuple of size 2"));
        if (item.size() != 2)
            return invalid(call, key,
                           "invalid length " + std::to_string(item.size()) + ", expected a tuple of size 2");
        if (!item[0].is_string())
            return invalid(call, key, mismatch(item[0], "a string"));
        if (!item[1].is_boolean())
            return invalid(call, key, mismatch(item[1], "a boolean"));
        out.emplace_back(item[0].get<std::string>(), item[1].get<bool>());
    }
    return out;
}

ArgResult<nlohmann::json> arg_value_list(const platform::IpcCall& call, std::string_view key) {
    auto value = required_of(call, key, &json::is_array, "a sequence");
    if (!value)
        return std::unexpected(std::move(value.error()));
    // The array is copied out as it is; the types of its elements are left to the caller.
    return **value;
}

ArgResult<PrintPreviewPayload> arg_print_preview_payload(const platform::IpcCall& call,
                                                         std::string_view key) {
    auto value = required_of(call, key, &json::is_object, "struct PrintPreviewPayload");
    if (!value)
        return std::unexpected(std::move(value.error()));
    const json& v = **value;
    PrintPreviewPayload out;
    auto html = v.find("html");
    if (html == v.end())
        return invalid(call, key, "missing field `html`");
    if (!html->is_string())
        return invalid(call, key, mismatch(*html, "a string"));
    out.html = html->get<std::string>();
    auto shadow = v.find("shadowHtml");
    // Absent and null both leave shadow_html without a value, while an empty string is kept as
    // one.
    if (shadow != v.end() && !shadow->is_null()) {
        if (!shadow->is_string())
            return invalid(call, key, mismatch(*shadow, "a string"));
        out.shadow_html = shadow->get<std::string>();
    }
    return out;
}

} // namespace quillet
