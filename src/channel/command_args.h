#pragma once
// Taking a command's arguments out of its call, by key and kind. Every failure is the full plain
// rejection text "invalid args `<key>` for command `<name>`: <reason>", so a command can answer it
// as it stands.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"

namespace quillet {

// The record handed from the main window to the print-preview window.
struct PrintPreviewPayload {
    std::string html;
    std::optional<std::string> shadow_html; // "shadowHtml"; absent or null is none

    bool operator==(const PrintPreviewPayload&) const = default;
};

// Session tabs: [path, active] pairs.
using TabList = std::vector<std::pair<std::string, bool>>;

template <class T>
using ArgResult = std::expected<T, std::string>;

// A JSON string, or the text of an upload under the key; absent or null is refused.
ArgResult<std::string> arg_text(const platform::IpcCall& call, std::string_view key);
// A text member that may also come in pieces while the body runs (an upload issued for pieces): then
// `pieces` is the stream and `text` empty.
struct TextContent {
    // A text at hand, from anything a string is made of.
    template <class T>
    requires std::convertible_to<T, std::string> TextContent(T&& t) : text(std::forward<T>(t)) {}
    explicit TextContent(std::shared_ptr<PieceStream> in_pieces) : pieces(std::move(in_pieces)) {}

    std::string text;
    std::shared_ptr<PieceStream> pieces;
};
ArgResult<TextContent> arg_text_content(const platform::IpcCall& call, std::string_view key);
// A binary member: base64 text in the argument object, or the raw bytes of an upload.
struct BinaryContent {
    std::string data;
    bool base64 = true; // `data` is base64 text still to decode
};
ArgResult<BinaryContent> arg_binary(const platform::IpcCall& call, std::string_view key);
// A JSON string; absent or null is none.
ArgResult<std::optional<std::string>> arg_optional_text(const platform::IpcCall& call, std::string_view key);
// A JSON integer within the signed 64-bit range (no fraction, not a string); absent or null is none.
ArgResult<std::optional<std::int64_t>> arg_optional_integer(const platform::IpcCall& call,
                                                            std::string_view key);
// true or false.
ArgResult<bool> arg_boolean(const platform::IpcCall& call, std::string_view key);
// true or false; absent or null is none.
ArgResult<std::optional<bool>> arg_optional_boolean(const platform::IpcCall& call, std::string_view key);
// An array of strings.
ArgResult<std::vector<std::string>> arg_text_list(const platform::IpcCall& call, std::string_view key);
// An array whose every element is [string, boolean]; any other element refuses the whole argument.
ArgResult<TabList> arg_tab_list(const platform::IpcCall& call, std::string_view key);
// An array of any JSON values, answered as that array.
ArgResult<nlohmann::json> arg_value_list(const platform::IpcCall& call, std::string_view key);
// An object with `html` (string) and `shadowHtml` (string, null or absent); other members ignored.
ArgResult<PrintPreviewPayload> arg_print_preview_payload(const platform::IpcCall& call, std::string_view key);

// The reader's description of what a value is, for type-mismatch reasons ("string \"20\"",
// "floating point `2.5`", "sequence", ...).
std::string describe_json_value(const nlohmann::json& value);

} // namespace quillet
