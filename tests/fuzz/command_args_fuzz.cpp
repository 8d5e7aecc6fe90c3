// Argument objects as the page could send them, through every argument reader. The input is read as
// JSON (or taken as one string when it is not JSON) and offered both as the whole argument object and
// as the value of each key.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"
#include "channel/command_args.h"

using namespace quillet;
using nlohmann::json;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "property failed: %s: %s\n", what, detail.c_str());
    std::abort();
}

// A refusal is the invalid-args text for this key and command, always writable as JSON.
template <class T>
void check(const ArgResult<T>& result, const platform::IpcCall& call, std::string_view key) {
    if (result)
        return;
    const std::string& text = result.error();
    const std::string frame = "invalid args `" + std::string(key) + "` for command `" + call.name + "`: ";
    if (text.rfind(frame, 0) != 0)
        fail("refusal keeps its frame", text);
    if (!is_valid_utf8(text))
        fail("refusal is valid UTF-8", text);
}

void read_all(const platform::IpcCall& call, std::string_view key) {
    check(arg_text(call, key), call, key);
    check(arg_optional_text(call, key), call, key);
    check(arg_boolean(call, key), call, key);
    check(arg_text_list(call, key), call, key);
    check(arg_value_list(call, key), call, key);
    check(arg_print_preview_payload(call, key), call, key);

    const auto integer = arg_optional_integer(call, key);
    check(integer, call, key);
    const json* v =
        call.args.is_object() && call.args.contains(key) ? &call.args.at(std::string(key)) : nullptr;
    if (integer && *integer && !(v && v->is_number_integer()))
        fail("only JSON integers are read as integers", std::string(key));

    const auto tabs = arg_tab_list(call, key);
    check(tabs, call, key);
    if (tabs && !(v && v->is_array() && v->size() == tabs->size()))
        fail("a tab list keeps every element", std::string(key));
}

// The readers do not depend on the key's name beyond looking it up, so a few keys reach everything;
// a fuzzed object may hold any of them.
constexpr const char* kKeys[] = {"path", "limit", "tabs", "payload"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        value = utf8_replace_invalid(text);

    platform::IpcCall call;
    call.window_label = "main";
    call.name = "fuzzed_command";

    call.args = value;
    for (const char* key : kKeys)
        read_all(call, key);

    call.args = json::object();
    for (const char* key : kKeys)
        call.args[key] = value;
    for (const char* key : kKeys)
        read_all(call, key);

    call.bytes_payload = true;
    read_all(call, "path");

    // Text that cannot be read is never read as anything: each reader names the argument that spoils
    // it (or the one it asked for, when the fault lies outside every value).
    if (auto read = read_json_text(text); !read) {
        platform::IpcCall broken;
        broken.name = call.name;
        broken.args_fault = read.error();
        const std::string named = utf8_cut(read.error().key, kEchoedTextLimit);
        for (const char* key : kKeys) {
            const auto taken = arg_optional_text(broken, key);
            if (taken)
                fail("an unreadable argument object is refused", key);
            check(taken, broken, named.empty() ? std::string_view(key) : std::string_view(named));
            if (read.error().reason.size() > kEchoedTextLimit + 3)
                fail("the reason is short", read.error().reason);
        }
    } else if (*read != value) {
        fail("readable text reads as JSON", text.substr(0, 100));
    }
    return 0;
}
