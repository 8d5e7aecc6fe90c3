/*
 * Runs an update in two commands that share one held release. The check clears the held release,
 * asks the endpoints in turn and stores what it finds; the install takes that release out,
 * downloads and verifies it, writes it to a private folder and passes it to the desktop. The
 * search and the download receive their HTTP function as a parameter, so they do no network work
 * of their own. A check must therefore succeed before each install, including a retry after a
 * failed one.
 */
#include "updates/updater.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <libsoup/soup.h>

#include "files/private_files.h"
#include "platform/folders.h"
#include "platform/launcher.h"
#include "platform/shell.h"
#include "state/app_config.h"
#include "updates/minisign.h"

namespace quillet {

namespace {

// The release the last successful check found, for the download that follows.
struct Held {
    std::mutex lock;
    std::optional<ReleaseRecord> release;
};
// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Held& held() {
    static Held h;
    return h;
}

// A variable set to an empty string counts as unset, so it can't blank out a configured value.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

} // namespace

UpdateConfig update_config() {
    const AppConfig app = app_config();
    UpdateConfig c;
    c.endpoints = app.updates.endpoints;
    c.public_key = app.updates.public_key;
    c.current_version = app.version;
    c.target = update_target();
    // A test server and its key stand in only for a program driven by automation, never for a user.
    if (platform::automation_enabled()) {
        // The test endpoint replaces the whole configured list, so no configured server is asked
        // as a fallback.
        if (const char* endpoint = env_text("QUILLET_UPDATE_ENDPOINT"))
            c.endpoints = {endpoint};
        if (const char* key = env_text("QUILLET_UPDATE_PUBLIC_KEY"))
            c.public_key = key;
        // Set under automation even when neither variable is present.
        c.allow_loopback_http = true;
    }
    return c;
}

// The returned function hands back whatever status the server gave; judging it is left to the
// callers. It blocks until the body is complete.
HttpGet soup_http_get() {
    return [](const std::string& url, std::uint64_t cap,
              const ChunkReport& report) -> std::expected<HttpReply, std::string> {
        // A session of its own on this worker: sync calls only, no main loop shared with the window.
        SoupSession* session = soup_session_new_with_options("timeout", 60u, "idle-timeout", 60u, nullptr);
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        if (msg == nullptr) {
            g_object_unref(session);
            return std::unexpected("not a valid address: " + url);
        }
        GError* error = nullptr;
        GInputStream* in = soup_session_send(session, msg, nullptr, &error);
        // Shared exit for failures once the message exists. It releases what has been created so
        // far and adds the library's error text if there is one; the size refusals have none, so
        // their text stands alone.
        auto fail = [&](std::string why) {
            if (error != nullptr) {
                why += ": ";
                why += error->message;
                g_error_free(error);
            }
            if (in != nullptr)
                g_object_unref(in);
            g_object_unref(msg);
            g_object_unref(session);
            return std::unexpected(std::move(why));
        };
        if (in == nullptr)
            return fail("the update server could not be reached");
        HttpReply reply;
        reply.status = soup_message_get_status(msg);
        // libsoup gives 0 when no length was announced, so the total is passed on only when
        // positive.
        const goffset length =
            soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
        const std::optional<std::uint64_t> total =
            length > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
        // An announced length over the cap is refused before any of the body is read.
        if (total && *total > cap)
            return fail("the update is too large");
        // A report with no bytes comes before the first read, so a listener learns of the start
        // even if the body is empty.
        report(total, 0);
        char buf[65536];
        while (true) {
            const gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &error);
            if (n < 0)
                return fail("the download was interrupted");
            if (n == 0)
                break;
            // The cap is also tested against the bytes received, since the length may not have
            // been announced. The test precedes the append, so the body never grows past the cap;
            // a body of exactly the cap is accepted.
            if (reply.body.size() + static_cast<std::size_t>(n) > cap)
                return fail("the update is too large");
            reply.body.append(buf, static_cast<std::size_t>(n));
            report(total, static_cast<std::size_t>(n));
        }
        g_input_stream_close(in, nullptr, nullptr);
        g_object_unref(in);
        g_object_unref(msg);
        g_object_unref(session);
        return reply;
    };
}

std::expected<std::optional<ReleaseRecord>, std::string> find_update(const UpdateConfig& config,
                                                                     const HttpGet& get) {
    if (config.endpoints.empty() || config.public_key.empty())
        return std::unexpected(std::string(kUpdatesNotSetUp));
    // The key is parsed only to see that it is usable, so a bad key is reported before any request
    // goes out.
    if (!parse_minisign_key(config.public_key))
        return std::unexpected(std::string(kUpdatesNotSetUp));
    const auto current = parse_semver(config.current_version);
    if (!current)
        return std::unexpected(std::string(kUpdatesNotSetUp));
    // Holds the latest failure; if no endpoint gives an answer, only the last one's reason is
    // returned.
    std::string last_error = "the update server could not be reached";
    for (const auto& endpoint : config.endpoints) {
        const std::string url = expand_endpoint(endpoint, config.target);
        if (!update_url_allowed(url, config.allow_loopback_http)) {
            last_error = "the update endpoint is not an https address";
            continue;
        }
        // The manifest may be at most 1 MiB, and its progress is ignored.
        auto reply = get(url, 1'048'576, [](auto, auto) {});
        if (!reply) {
            last_error = reply.error();
            continue;
        }
        // 204 means the server has nothing to offer, which settles the check without asking
        // further endpoints.
        if (reply->status == 204)
            return std::nullopt;
        if (reply->status != 200) {
            last_error = "the update server answered " + std::to_string(reply->status);
            continue;
        }
        auto release = parse_release_manifest(reply->body, config.target);
        // A 200 reply with an unusable manifest ends the search with an error; later endpoints are
        // tried only after a refused address, a failed request or another status.
        if (!release)
            return std::unexpected(release.error());
        // The dereference relies on the manifest parser having refused any version that doesn't
        // parse. An equal or older version counts as no update: with 1.2.0 running, 1.2.0-beta.1
        // is not offered.
        if (compare_semver(*parse_semver(release->version), *current) <= 0)
            return std::nullopt;
        return *release;
    }
    return std::unexpected(last_error);
}

std::expected<std::string, std::string>
download_verified(const UpdateConfig& config, const ReleaseRecord& release, const HttpGet& get,
                  const std::function<void(nlohmann::json)>& progress) {
    auto key = parse_minisign_key(config.public_key);
    if (!key)
        return std::unexpected(std::string(kUpdatesNotSetUp));
    // The key and signature are parsed before the request, so a malformed one costs no download.
    auto sig = parse_minisign_signature(release.signature);
    if (!sig)
        return std::unexpected(sig.error());
    // The package address comes from the manifest, so it must pass the same rule as the endpoints.
    if (!update_url_allowed(release.url, config.allow_loopback_http))
        return std::unexpected(std::string("the update is not offered over https"));
    bool started = false;
    auto reply =
        get(release.url, kUpdateDownloadCap, [&](std::optional<std::uint64_t> total, std::size_t chunk) {
            // The first report sends "Started", whatever its size; the flag keeps later ones from
            // repeating it.
            if (!started) {
                started = true;
                nlohmann::json e = {{"event", "Started"}};
                if (total)
                    e["contentLength"] = *total;
                progress(e);
            }
            // The opening report carries zero bytes and must not appear as progress.
            if (chunk > 0)
                progress({{"event", "Progress"}, {"chunkLength", chunk}});
        });
    if (!reply)
        return std::unexpected(reply.error());
    if (reply->status != 200)
        return std::unexpected("the update server answered " + std::to_string(reply->status));
    // Verification comes before "Finished", so a listener that saw "Started" may get an error and
    // no closing event.
    if (auto ok = verify_minisign(*key, *sig, reply->body); !ok)
        return std::unexpected(ok.error());
    progress({{"event", "Finished"}});
    return std::move(reply->body);
}

std::string package_file_name(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.find_last_of('/') + 1);
    // A leading dot is refused, which rules out "..", and so is any character outside the list,
    // such as the "%" of an escape. Those names and an empty one get the fixed name.
    const bool plain =
        !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                   c == '-' || c == '_' || c == '+';
        });
    return plain ? name : std::string("quillet-update");
}

std::expected<std::optional<nlohmann::json>, std::string> check_for_update() {
    {
        // Cleared before the request, so a failed check leaves no earlier release to install. The
        // lock is held only in this block, not during the network work.
        std::lock_guard guard(held().lock);
        held().release.reset();
    }
    auto found = find_update(update_config(), soup_http_get());
    if (!found)
        return std::unexpected(found.error());
    if (!*found)
        return std::nullopt;
    // The answer is built first because the release is moved away below.
    nlohmann::json answer = {{"version", (*found)->version}, {"notes", (*found)->notes}};
    std::lock_guard guard(held().lock);
    held().release = std::move(**found);
    return answer;
}

std::expected<nlohmann::json, std::string> download_and_install_update() {
    std::optional<ReleaseRecord> release;
    {
        std::lock_guard guard(held().lock);
        // Moving from an optional leaves it engaged with an emptied record, so the reset is needed
        // to mark it as taken. A second install call then finds nothing.
        release = std::move(held().release);
        held().release.reset();
    }
    if (!release)
        return std::unexpected(std::string("no update to install: check for updates first"));
    const UpdateConfig config = update_config();
    auto bytes = download_verified(config, *release, soup_http_get(),
                                   [](nlohmann::json e) { platform::emit_event("update-progress", e); });
    if (!bytes)
        return std::unexpected(bytes.error());
    auto base = platform::private_temp_dir();
    if (!base)
        return std::unexpected(base.error());
    const std::filesystem::path dir = *base / "Quillet" / "updates";
    std::error_code ec;
    // Directory creation is subject to the umask and leaves existing folders as they are, so both
    // levels are then set to owner-only access.
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.parent_path().c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    const std::filesystem::path file = dir / package_file_name(release->url);
    // An earlier download under the same name is removed before the new one is written; having
    // none is not an error.
    std::filesystem::remove(file, ec);
    // A non-zero result is used as an errno value for the message.
    if (int err = write_new_private_file(file, *bytes, true); err != 0)
        return std::unexpected("the update could not be kept: " + std::string(std::strerror(err)));
    // A test run keeps the verified file and starts nothing.
    if (!platform::automation_enabled()) {
        auto uri = platform::file_uri(file);
        if (!uri)
            return std::unexpected(uri.error());
        if (auto opened = platform::desktop_launcher().open_uri(*uri); !opened)
            return std::unexpected("the installer could not be started: " + opened.error());
    }
    return nlohmann::json{{"path", file.string()}};
}

} // namespace quillet
