/*
 * Carries out the library commands by joining the store, the path broker and the desktop launcher.
 * Writes measure their values first, then, where a file is involved, ask the broker for its key,
 * and only then touch the database. Stored paths travel the other way as tokens registered with
 * the broker, which `grant_known_file_token` redeems for a key. The linking commands end in
 * `grant_path`, reached only after each has made its own checks on the target. Failures from all
 * these sources are turned into `CommandError` before they leave.
 */
#include "commands/library.h"

#include <array>
#include <sys/stat.h>

#include "base/utf8.h"
#include "commands/html_assets.h"
#include "commands/linked_target.h"
#include "documents/encoding.h"
#include "documents/formats.h"
#include "files/path_broker.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "state/pending_open_paths.h"
#include "store/library_tables.h"

namespace quillet {

namespace {

// Lower case is required: `external_address` folds the address, not these prefixes, before
// comparing.
constexpr std::array<std::string_view, 3> kExternalPrefixes{"http://", "https://", "mailto:"};

// The kind of error is derived from the text alone, so messages passed here must keep the wording
// the classifier expects.
CommandError classified(std::string message) {
    return command_error_from_message(std::move(message));
}

CommandError persistence(const DbError& e) {
    return persistence_command_error(e.text());
}

CommandError denied(std::string_view message) {
    return CommandError{CommandErrorKind::broker_denied, std::string(message)};
}

// The read check, its refusal as the command's error record.
std::expected<std::string, CommandError> authorized_key(PathBroker& broker, std::string_view path) {
    // Callers store and look up rows under the key returned here, not under the path they were
    // sent, so that a pin set by one command is found by another.
    auto key = require_authorized(broker, path);
    if (!key)
        return std::unexpected(classified(std::move(key.error())));
    return std::move(*key);
}

// Refuses a value larger than the store keeps (`kStoredValueLimit`, `kStoredRecordLimit`).
std::expected<void, CommandError> fits(std::string_view what, std::size_t size, std::size_t limit) {
    // The limit is inclusive and counts bytes, not characters: "é" in UTF-8 counts as 2. `what` is
    // the argument's name as the page knows it, since it opens the message.
    if (size <= limit)
        return {};
    return std::unexpected(CommandError{CommandErrorKind::other,
                                        std::string(what) + " is too large to keep: " + std::to_string(size) +
                                            " bytes, at most " + std::to_string(limit)});
}

// A file's name and format as the library keeps them.
std::expected<void, CommandError> names_fit(std::string_view display_name, std::string_view format) {
    // The display name is tested first, so it is the one reported when both are too large.
    if (auto r = fits("displayName", display_name.size(), kStoredValueLimit); !r)
        return r;
    return fits("format", format.size(), kStoredValueLimit);
}

// For store calls whose success carries no value; only the error needs converting.
std::expected<void, CommandError> done_or_persistence(const std::expected<void, DbError>& r) {
    if (!r)
        return std::unexpected(persistence(r.error()));
    return {};
}

} // namespace

// ---- recent and pinned files ------------------------------------------------------------------------

std::expected<nlohmann::ordered_json, CommandError> list_recent(Db& db, PathBroker& broker,
                                                                std::optional<std::int64_t> limit) {
    // The limit applies to rows read, not to entries answered: if 10 rows come back and 3 of their
    // files are gone, the page gets 7 entries.
    auto rows = list_recent_rows(db, recent_row_count(limit));
    if (!rows)
        return std::unexpected(persistence(rows.error()));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto& row : *rows) {
        // The page receives a token in place of the stored path, so being listed here is a
        // separate step from being granted.
        auto token = register_recent_token(broker, row.path);
        if (!token)
            continue; // the file is gone (or not a file now); its row stays for when it returns
        nlohmann::ordered_json entry;
        entry["path"] = std::move(*token);
        entry["display_name"] = std::move(row.display_name);
        entry["format"] = std::move(row.format);
        out.push_back(std::move(entry));
    }
    return out;
}

std::expected<void, CommandError> record_recent(Db& db, PathBroker& broker, std::string_view path,
                                                std::string_view display_name, std::string_view format) {
    if (auto r = names_fit(display_name, format); !r)
        return r;
    auto key = authorized_key(broker, path);
    if (!key)
        return std::unexpected(std::move(key.error()));
    // The `format` received is only measured; the one stored is worked out from the key, so a
    // caller cannot file a document under a format its name does not have.
    return done_or_persistence(record_recent_row(db, *key, display_name, format_for_path(*key)));
}

std::expected<void, CommandError> clear_recent(Db& db) {
    return done_or_persistence(clear_recent_rows(db));
}

std::expected<bool, CommandError> is_pinned_path(Db& db, PathBroker& broker, std::string_view path) {
    // A path without a grant is an error here, not `false`, so the answer does not tell an
    // unauthorized caller whether the file is pinned.
    auto key = authorized_key(broker, path);
    if (!key)
        return std::unexpected(std::move(key.error()));
    auto pinned = is_pinned(db, *key);
    if (!pinned)
        return std::unexpected(persistence(pinned.error()));
    return *pinned;
}

std::expected<bool, CommandError> toggle_pin(Db& db, PathBroker& broker, std::string_view path,
                                             std::string_view display_name, std::string_view format) {
    // The helper returns a result without a value while this function returns a `bool`, so the
    // error has to be wrapped anew.
    if (auto r = names_fit(display_name, format); !r)
        return std::unexpected(std::move(r.error()));
    auto key = authorized_key(broker, path);
    if (!key)
        return std::unexpected(std::move(key.error()));
    // As in `record_recent`, the format comes from the key and not from the argument.
    auto pinned = toggle_pin_row(db, *key, display_name, format_for_path(*key));
    if (!pinned)
        return std::unexpected(persistence(pinned.error()));
    return *pinned;
}

// ---- tab session and view state -----------------------------------------------------------------------

std::expected<void, CommandError> save_session(Db& db, PathBroker& broker, const SessionTabs& tabs) {
    // Adds up the path bytes of every tab sent, including those dropped further down: three paths
    // of 40 bytes count as 120. The active flags are not counted.
    std::size_t size = 0;
    for (const auto& tab : tabs)
        size += tab.first.size();
    if (auto r = fits("tabs", size, kStoredRecordLimit); !r)
        return r;
    std::vector<SessionRow> kept;
    kept.reserve(tabs.size());
    // A tab without a grant is left out silently, so one stale tab does not prevent the others
    // from being saved. If it was the active one, its flag goes with it. The row keeps the path as
    // it was sent; the key the broker returns is used only as a yes or no.
    for (const auto& [path, active] : tabs)
        if (require_authorized(broker, path))
            kept.push_back(SessionRow{path, active});
    return done_or_persistence(save_session_rows(db, kept));
}

std::expected<nlohmann::json, CommandError> load_session(Db& db, PathBroker& broker) {
    auto rows = load_session_rows(db);
    if (!rows)
        return std::unexpected(persistence(rows.error()));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : *rows) {
        // A tab whose file cannot be registered is skipped for this answer only; nothing here
        // removes its row.
        auto token = register_recent_token(broker, row.path);
        // Each entry is a pair read by position, the token first and the active flag second.
        if (token)
            out.push_back(nlohmann::json::array({std::move(*token), row.active}));
    }
    return out;
}

std::expected<void, CommandError> clear_session(Db& db) {
    return done_or_persistence(clear_session_rows(db));
}

std::expected<void, CommandError> save_view_state(Db& db, PathBroker& broker, std::string_view path,
                                                  std::string_view last_view,
                                                  const std::optional<std::string>& view_meta) {
    if (auto r = fits("lastView", last_view.size(), kStoredValueLimit); !r)
        return r;
    // A missing `viewMeta` measures 0 and so fits, but it is still passed to the store as missing,
    // distinct from an empty string.
    if (auto r = fits("viewMeta", view_meta ? view_meta->size() : 0, kStoredValueLimit); !r)
        return r;
    auto key = authorized_key(broker, path);
    if (!key)
        return std::unexpected(std::move(key.error()));
    return done_or_persistence(save_view_state_row(db, *key, format_for_path(*key), last_view, view_meta));
}

// ---- settings -----------------------------------------------------------------------------------------

std::expected<std::optional<std::string>, CommandError> settings_get(Db& db, std::string_view key) {
    // Two layers again: a database failure is the outer error, while an empty inner optional is a
    // successful answer.
    auto value = settings_get_value(db, key);
    if (!value)
        return std::unexpected(persistence(value.error()));
    return std::move(*value);
}

std::expected<void, CommandError> settings_set(Db& db, std::string_view key, std::string_view value) {
    // Settings belong to no file, so no broker check is made. The key is held to the smaller-scope
    // `kStoredValueLimit`, the value to `kStoredRecordLimit`.
    if (auto r = fits("key", key.size(), kStoredValueLimit); !r)
        return r;
    if (auto r = fits("value", value.size(), kStoredRecordLimit); !r)
        return r;
    return done_or_persistence(settings_set_value(db, key, value));
}

// ---- grants and links ---------------------------------------------------------------------------------

std::expected<std::string, CommandError> grant_known_file_token(PathBroker& broker, std::string_view token) {
    // Completes what `list_recent` and `load_session` begin: they hand out tokens, and the page
    // exchanges one here for a key when the file is to be opened.
    auto key = redeem_recent_token(broker, token);
    if (!key)
        return std::unexpected(classified(std::move(key.error())));
    return std::move(*key);
}

std::expected<std::string, CommandError>
open_linked_document(PathBroker& broker, const std::optional<std::string>& from, std::string_view target) {
    // When a source document is named, it must itself be granted before its link is followed.
    // Without one there is no source to check, and the target's own checks decide alone.
    if (from) {
        auto source = canonical_existing_file(*from);
        if (!source)
            return std::unexpected(classified(std::move(source.error())));
        auto allowed = is_path_allowed(broker, *source);
        if (!allowed)
            return std::unexpected(classified(std::move(allowed.error())));
        if (!*allowed)
            return std::unexpected(denied(kSourceNotAuthorized));
    }
    // The page sends what a link or the user's typing names: only a document is granted, never a
    // system file or whatever a link points at under a document's name.
    auto canonical = linked_document_target(target);
    if (!canonical)
        return std::unexpected(classified(std::move(canonical.error())));
    // The grant goes to the canonical path that was just checked, not to the text the page sent.
    auto key = grant_path(broker, *canonical);
    if (!key)
        return std::unexpected(classified(std::move(key.error())));
    return std::move(*key);
}

std::expected<std::string, CommandError> regrant_saved_target(PathBroker& broker, std::string_view path) {
    auto canonical = canonical_existing_file(path);
    if (!canonical)
        return std::unexpected(classified(std::move(canonical.error())));
    // No earlier grant is asked for: a recent write recorded by the broker takes its place. The
    // path must be canonical before this lookup, and the lookup must come before `grant_path`, or
    // any existing file could be granted through this command.
    auto written = was_recently_written(broker, *canonical);
    if (!written)
        return std::unexpected(classified(std::move(written.error())));
    if (!*written)
        return std::unexpected(denied(kNotJustWritten));
    auto key = grant_path(broker, *canonical);
    if (!key)
        return std::unexpected(classified(std::move(key.error())));
    return std::move(*key);
}

std::expected<std::string, CommandError> grant_relative_file(PathBroker& broker, std::string_view doc_path,
                                                             std::string_view rel,
                                                             const std::optional<std::string>& root_path) {
    auto ref = resolve_reference(broker, doc_path, rel, root_path);
    if (!ref)
        return std::unexpected(std::move(ref.error()));
    // A reference, so that the folder branch below can replace the target and the later checks see
    // the index file instead.
    std::filesystem::path& target = ref->target;

    struct stat st {};
    // A folder stands for its index page: "docs" leads to docs/index.html when that exists. A
    // failed `stat` is not reported here; the target falls through to the checks below, where
    // `canonical_existing_file` requires it to exist.
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        auto index = find_folder_index(target);
        if (!index)
            return std::unexpected(classified(std::string(kLinkedFolderNoIndex)));
        // The index may itself be a link; what it leads to must stay inside the site as well.
        auto resolved = resolve_within_root(target, index->filename().native(), ref->scope.site_root);
        if (!resolved)
            return std::unexpected(classified(std::move(resolved.error())));
        target = std::move(*resolved);
    }
    // Must follow the folder step, so that the name judged is that of the file finally reached,
    // after links and the index have been resolved.
    if (!linked_name_openable(target.native()))
        return std::unexpected(
            CommandError{CommandErrorKind::unsupported_format, std::string(kLinkedTypeNotOpenable)});
    // Only regular files are ever granted: a FIFO or device inside the site is refused here.
    auto canonical = canonical_existing_file(target.native());
    if (!canonical)
        return std::unexpected(classified(std::move(canonical.error())));
    // Grants this one file; its folder and neighbours gain nothing from it.
    auto key = grant_path(broker, *canonical);
    if (!key)
        return std::unexpected(classified(std::move(key.error())));
    return std::move(*key);
}

std::expected<std::vector<std::string>, CommandError>
initial_open_paths(PendingOpenPaths& pending, PathBroker& broker, const LaunchRefusals& refusals) {
    // Failing to take the list is an error for the whole command, unlike a single refused path,
    // which only drops out of the answer.
    auto paths = take_pending_paths(pending);
    if (!paths)
        return std::unexpected(CommandError{CommandErrorKind::other, std::string(kPendingLockPoisoned)});
    std::vector<std::string> keys;
    keys.reserve(paths->size());
    // A refused path gives no key and the loop goes on, so the answer may be shorter than the
    // pending list. The reason reaches the user or the log through `refusals`.
    for (const auto& path : *paths)
        if (auto key = grant_launch_path(broker, path, refusals))
            keys.push_back(std::move(*key));
    return keys;
}

std::expected<std::vector<std::string>, CommandError> initial_open_paths(PendingOpenPaths& pending,
                                                                         PathBroker& broker) {
    // Sent after this answer, to a page that listens from before it asks.
    return initial_open_paths(
        pending, broker,
        LaunchRefusals{
            [](const std::string& shown) {
                // Parentheses keep the payload a plain JSON string; braces around a single value
                // can turn it into an array of one.
                platform::emit_event(std::string(kOpenNameRefusedEvent), nlohmann::json(shown));
            },
            [](const std::string& shown, const std::string& reason) {
                platform::emit_event(std::string(kOpenPathRefusedEvent),
                                     nlohmann::json{{"path", shown}, {"reason", reason}});
            },
            [](const std::filesystem::path& path, std::string_view reason) {
                log_skipped_open("launch", path, reason);
            },
        });
}

bool is_setup_restore_active(const SetupRestoreActive& flag) {
    return flag.value;
}

// ---- handing over to the desktop ----------------------------------------------------------------------

std::optional<std::string_view> external_address(std::string_view url) {
    // Whitespace before the scheme is dropped so that it does not hide an allowed prefix; trailing
    // whitespace stays.
    const std::string_view address = trim_leading_unicode_whitespace(url);
    // The lower-case copy serves only the comparison, so "MAILTO:" is accepted while the address
    // returned keeps its letter case. What is returned is a view into `url` and must not outlive
    // it.
    const std::string lower = ascii_lowercase(address);
    for (std::string_view prefix : kExternalPrefixes)
        if (lower.starts_with(prefix))
            return address;
    return std::nullopt;
}

std::expected<void, CommandError> open_external_with(const platform::DesktopLauncher& launcher,
                                                     std::string_view url) {
    const auto address = external_address(url);
    // Other schemes, such as file:, and bare paths stop here, before the launcher is called.
    if (!address)
        return std::unexpected(CommandError{CommandErrorKind::other, std::string(kExternalBlocked)});
    if (auto opened = launcher.open_uri(std::string(*address)); !opened)
        return std::unexpected(CommandError{CommandErrorKind::other, std::move(opened.error())});
    return {};
}

std::expected<void, CommandError> reveal_in_file_explorer_with(const platform::DesktopLauncher& launcher,
                                                               PathBroker& broker, std::string_view path) {
    auto key = ensure_path_authorized(broker, path);
    if (!key)
        return std::unexpected(classified(std::move(key.error())));
    // The launcher is given the key from the broker, so the file shown is the one that was
    // authorized.
    const std::filesystem::path file(*key);
    if (launcher.show_in_file_manager(file))
        return {};
    // No file manager to select the file: open the folder that holds it.
    if (auto opened = launcher.open_folder(file.parent_path()); !opened)
        return std::unexpected(CommandError{CommandErrorKind::other, std::move(opened.error())});
    return {};
}

// Supplies the platform's launcher; the behaviour itself is in `open_external_with`, which works
// with whichever launcher it is passed.
std::expected<void, CommandError> open_external(std::string_view url) {
    return open_external_with(platform::desktop_launcher(), url);
}

std::expected<void, CommandError> reveal_in_file_explorer(PathBroker& broker, std::string_view path) {
    return reveal_in_file_explorer_with(platform::desktop_launcher(), broker, path);
}

} // namespace quillet
