#pragma once
// One row of the command table: the name, where the body runs, how it rejects, and the function that
// takes its arguments and state and runs its body.
//
// A row is built by `command<form>(name, runs, body, takes...)`. `takes` lists what the body gets,
// in the order of its parameters: arguments (`arg::text{"path"}`, ...) and managed state
// (`use::broker`, ...). Arguments are always taken first, in the order listed; the first one that
// cannot be taken ends the call with the plain invalid-args text and the body does not run.
//
// The body's return type follows the rejection form:
// - `Rejects::record`: std::expected<T, CommandError>, or std::expected<T, std::string> whose text
//   is classified by `command_error_from_message`;
// - `Rejects::text`: std::expected<T, std::string>;
// - `Rejects::never`: T.
// T is void (answers null), std::optional<U> (none answers null), nlohmann::ordered_json (member
// order kept), JsonText (an answer that is JSON text already), or anything nlohmann::json can be
// built from. Until a module provides its body the row names `not_yet`, which takes the arguments
// and then rejects with "command <name> is not available yet".

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.h"
#include "channel/command_args.h"
#include "channel/later.h"
#include "platform/ipc.h"
#include "state/app_state.h"

namespace quillet {

enum class Runs {
    at_once,       // on the delivering (main) thread, answered before dispatch returns (a body that
                   // answers `Later` starts its work there and answers from the main loop)
    task,          // on a runtime worker
    task_blocking, // arguments taken on a worker, the body run on the blocking pool
    task_ordered,  // arguments taken and the body run on the one ordered lane, in the order called
};

enum class Rejects { record, text, never };

// The window a call came from.
struct Caller {
    std::string label;
    platform::WindowId window = 0;
};

// The body, ready to run and answer; it never throws.
using PreparedCommand = std::move_only_function<void()>;

struct CommandEntry {
    std::string_view name;
    Runs runs = Runs::at_once;
    Rejects rejects = Rejects::record;
    // Takes the arguments and state: the plain rejection text when one cannot be taken, else the body.
    std::function<std::expected<PreparedCommand, std::string>(AppState&, const platform::IpcCall&,
                                                              const platform::Responder&)>
        prepare;
    // Only the argument half of `prepare`: the rejection text, or nothing when every argument can be taken.
    std::function<std::optional<std::string>(const platform::IpcCall&)> check_args;
    // The keys whose value may come as an upload (`{"upload": <token>}`): those the body takes as text
    // or bytes. Any other member is read as it stands, so an upload reference there is the wrong type.
    std::vector<std::string_view> upload_keys;
};

// The longest argument text a command takes, by where its arguments are decoded: an at-once command's
// on the main thread, where a large text would stall the window, so only small ones; a task's on a
// worker, bounded by the largest content a command reads inline (bulk content comes as an upload).
inline constexpr std::size_t kAtOnceArgsTextLimit = 4u * 1024 * 1024;
inline constexpr std::size_t kTaskArgsTextLimit = 256u * 1024 * 1024;
std::size_t args_text_limit(Runs runs);

// The refusal of an argument text longer than `limit`, before a byte of it is decoded.
std::optional<std::string> refuse_oversized_args(const platform::IpcCall& call, std::size_t limit);

// Rejects in the command's own form: a record (classified from the text) or a plain text.
void reject_in_form(Rejects form, const platform::Responder& responder, std::string text);

// An answer that is serialised JSON already, sent as it stands.
struct JsonText {
    std::string text;
};

// The placeholder body of a command whose module has not provided one yet.
struct NotYet {};
inline constexpr NotYet not_yet{};

// ---- what a body can take ------------------------------------------------------------------------

namespace arg {
#define QUILLET_ARG_KIND(Kind, fn)                                                                           \
    struct Kind {                                                                                            \
        std::string_view key;                                                                                \
        auto take(const platform::IpcCall& call) const { return fn(call, key); }                             \
    }
QUILLET_ARG_KIND(text, arg_text);
QUILLET_ARG_KIND(text_content, arg_text_content);
QUILLET_ARG_KIND(binary, arg_binary);
QUILLET_ARG_KIND(optional_text, arg_optional_text);
QUILLET_ARG_KIND(optional_integer, arg_optional_integer);
QUILLET_ARG_KIND(boolean, arg_boolean);
QUILLET_ARG_KIND(optional_boolean, arg_optional_boolean);
QUILLET_ARG_KIND(text_list, arg_text_list);
QUILLET_ARG_KIND(tab_list, arg_tab_list);
QUILLET_ARG_KIND(value_list, arg_value_list);
QUILLET_ARG_KIND(print_preview_payload, arg_print_preview_payload);
#undef QUILLET_ARG_KIND
} // namespace arg

namespace use {
// Managed state, borrowed for the call. Registered before the first call, so a missing one is a fault
// of start-up; it is still answered, never dereferenced.
template <class T, auto Member, const char* Name>
struct Owned {
    std::expected<std::reference_wrapper<T>, std::string> get(AppState& state,
                                                              const platform::IpcCall&) const {
        auto& owner = state.*Member;
        if (!owner)
            return std::unexpected(std::string("managed state ") + Name + " is not registered");
        return std::ref(*owner);
    }
};
template <class T, auto Member>
struct Held {
    std::expected<std::reference_wrapper<T>, std::string> get(AppState& state,
                                                              const platform::IpcCall&) const {
        return std::ref(state.*Member);
    }
};
struct CallerWindow {
    std::expected<Caller, std::string> get(AppState&, const platform::IpcCall& call) const {
        return Caller{call.window_label, call.window};
    }
};

inline constexpr char kDbName[] = "Db";
inline constexpr char kBrokerName[] = "PathBroker";
inline constexpr char kPendingName[] = "PendingOpenPaths";
inline constexpr char kWatcherName[] = "WatcherState";
inline constexpr char kPageBytesName[] = "PageBytes";
inline constexpr char kDialogsName[] = "DialogService";
inline constexpr char kUploadsName[] = "UploadStore";

inline constexpr Owned<Db, &AppState::db, kDbName> db{};
inline constexpr Owned<PathBroker, &AppState::broker, kBrokerName> broker{};
inline constexpr Owned<PendingOpenPaths, &AppState::pending, kPendingName> pending{};
inline constexpr Owned<WatcherState, &AppState::watcher, kWatcherName> watcher{};
inline constexpr Owned<PageBytes, &AppState::page_bytes, kPageBytesName> page_bytes{};
inline constexpr Owned<platform::DialogService, &AppState::dialogs, kDialogsName> dialogs{};
inline constexpr Owned<UploadStore, &AppState::uploads, kUploadsName> uploads{};
inline constexpr Held<TrafficLightState, &AppState::traffic_lights> traffic_lights{};
inline constexpr Held<SetupRestoreActive, &AppState::setup_restore> setup_restore{};
inline constexpr CallerWindow caller{};
} // namespace use

// ---- building a row ------------------------------------------------------------------------------

namespace detail {

template <class T>
concept ArgTake = requires(const T& t, const platform::IpcCall& c) {
    t.take(c);
};

template <class T>
struct Taken {
    using type = typename decltype(std::declval<const T&>().take(
        std::declval<const platform::IpcCall&>()))::value_type;
};
template <class T>
requires(!ArgTake<T>) struct Taken<T> {
    using type = typename decltype(std::declval<const T&>().get(
        std::declval<AppState&>(), std::declval<const platform::IpcCall&>()))::value_type;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_later : std::false_type {};
template <class R>
struct is_later<Later<R>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
void resolve_with(const platform::Responder& responder, T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (is_optional<V>::value) {
        if (!value)
            responder.resolve(nullptr);
        else
            resolve_with(responder, std::move(*value));
    } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
        responder.resolve_ordered(value);
    } else if constexpr (std::is_same_v<V, JsonText>) {
        responder.resolve_raw(std::move(value.text));
    } else {
        responder.resolve(nlohmann::json(std::forward<T>(value)));
    }
}

template <Rejects Form, class Result>
void deliver(const platform::Responder& responder, Result&& result) {
    using R = std::remove_cvref_t<Result>;
    if constexpr (Form == Rejects::never) {
        static_assert(!is_expected<R>::value, "a command that never rejects answers its value directly");
        resolve_with(responder, std::forward<Result>(result));
    } else {
        static_assert(is_expected<R>::value, "a command that can reject answers a std::expected");
        using E = typename R::error_type;
        if (result) {
            if constexpr (std::is_void_v<typename R::value_type>)
                responder.resolve(nullptr);
            else
                resolve_with(responder, std::move(*result));
            return;
        }
        if constexpr (Form == Rejects::text) {
            static_assert(std::is_same_v<E, std::string>,
                          "a command that rejects with text fails with a text");
            reject_in_form(Form, responder, std::move(result.error()));
        } else if constexpr (std::is_same_v<E, CommandError>) {
            responder.reject(serialize_command_error(result.error()));
        } else {
            static_assert(std::is_same_v<E, std::string>,
                          "a record command fails with CommandError or a text");
            reject_in_form(Form, responder, std::move(result.error()));
        }
    }
}

// Runs the body and answers; any exception becomes the rejection, so the call is answered once.
template <Rejects Form, class Body, class Values>
void run_and_answer(std::string_view name, const Body& body, Values& values,
                    const platform::Responder& responder) {
    try {
        if constexpr (std::is_same_v<Body, NotYet>) {
            reject_in_form(Form, responder, "command " + std::string(name) + " is not available yet");
        } else {
            using Result = decltype(std::apply(body, std::move(values)));
            if constexpr (is_later<Result>::value) {
                auto later = std::apply(body, std::move(values));
                later.start([name, responder](typename Result::result_type result) {
                    try {
                        deliver<Form>(responder, std::move(result));
                    } catch (const std::exception& e) {
                        reject_in_form(Form, responder,
                                       "command " + std::string(name) + " failed: " + e.what());
                    } catch (...) {
                        reject_in_form(Form, responder, "command " + std::string(name) + " failed");
                    }
                });
            } else if constexpr (std::is_void_v<Result>) {
                static_assert(Form == Rejects::never, "a body without a result never rejects");
                std::apply(body, std::move(values));
                responder.resolve(nullptr);
            } else {
                deliver<Form>(responder, std::apply(body, std::move(values)));
            }
        }
    } catch (const std::exception& e) {
        reject_in_form(Form, responder, "command " + std::string(name) + " failed: " + e.what());
    } catch (...) {
        reject_in_form(Form, responder, "command " + std::string(name) + " failed");
    }
}

// Fills the slot of one take, in the pass that handles its sort (arguments first, then state).
template <bool ArgumentPass, class Take, class Slot>
bool fill(const Take& take, Slot& slot, AppState* state, const platform::IpcCall& call, std::string& error) {
    if constexpr (ArgTake<Take> == ArgumentPass) {
        if constexpr (ArgumentPass) {
            auto value = take.take(call);
            if (!value) {
                error = std::move(value.error());
                return false;
            }
            slot.emplace(std::move(*value));
        } else {
            auto value = take.get(*state, call);
            if (!value) {
                error = std::move(value.error());
                return false;
            }
            slot.emplace(std::move(*value));
        }
    }
    return true;
}

// Text and bytes are what an upload stands for (text in pieces too); no other kind reads one.
template <class Take>
void note_upload_key([[maybe_unused]] const Take& take,
                     [[maybe_unused]] std::vector<std::string_view>& keys) {
    if constexpr (std::is_same_v<Take, arg::text> || std::is_same_v<Take, arg::text_content> ||
                  std::is_same_v<Take, arg::binary>)
        keys.push_back(take.key);
}

template <class... Takes>
using Slots = std::tuple<std::optional<typename Taken<Takes>::type>...>;

// Takes the arguments, then (when `state` is given) the state; answers the error text of the first
// that fails.
template <class... Takes, std::size_t... I>
std::optional<std::string> take_all(const std::tuple<Takes...>& takes, Slots<Takes...>& slots,
                                    AppState* state, const platform::IpcCall& call,
                                    std::index_sequence<I...>) {
    std::string error;
    const bool args_ok = (fill<true>(std::get<I>(takes), std::get<I>(slots), state, call, error) && ...);
    if (!args_ok)
        return error;
    if (state == nullptr)
        return std::nullopt;
    const bool state_ok = (fill<false>(std::get<I>(takes), std::get<I>(slots), state, call, error) && ...);
    if (!state_ok)
        return error;
    return std::nullopt;
}

} // namespace detail

template <Rejects Form, class Body, class... Takes>
CommandEntry command(std::string_view name, Runs runs, Body body, Takes... takes) {
    using Values = std::tuple<typename detail::Taken<Takes>::type...>;
    const std::tuple<Takes...> all{takes...};
    CommandEntry entry;
    entry.name = name;
    entry.runs = runs;
    entry.rejects = Form;
    entry.prepare = [name, body, all](
                        AppState& state, const platform::IpcCall& call,
                        const platform::Responder& responder) -> std::expected<PreparedCommand, std::string> {
        detail::Slots<Takes...> slots;
        if (auto error = detail::take_all(all, slots, &state, call, std::index_sequence_for<Takes...>{}))
            return std::unexpected(std::move(*error));
        Values values = std::apply([](auto&... slot) { return Values{std::move(*slot)...}; }, slots);
        return PreparedCommand([name, body, values = std::move(values), responder]() mutable {
            detail::run_and_answer<Form>(name, body, values, responder);
        });
    };
    entry.check_args = [all](const platform::IpcCall& call) -> std::optional<std::string> {
        detail::Slots<Takes...> slots;
        return detail::take_all(all, slots, nullptr, call, std::index_sequence_for<Takes...>{});
    };
    (detail::note_upload_key(takes, entry.upload_keys), ...);
    return entry;
}

} // namespace quillet
