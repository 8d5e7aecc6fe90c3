#include "channel/uploads.h"

#include "base/random_token.h"
#include "channel/runtime.h"

namespace quillet {

UploadStore::UploadStore(Clock clock) : clock_(std::move(clock)) {}

void UploadStore::drop_stale_locked(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [&](const auto& item) {
        // A body still being read is never dropped under its reader.
        return item.second.stage != Stage::receiving && now - item.second.touched > kUploadLifetime;
    });
}

std::expected<std::string, std::string> UploadStore::issue() {
    auto drawn = random_hex_token();
    if (!drawn)
        return std::unexpected(std::string("no random source for an upload token"));
    std::string token = std::move(*drawn);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    drop_stale_locked(now);
    entries_[token] = Entry{Stage::issued, std::string(), now};
    return token;
}

std::expected<void, std::string> UploadStore::begin(std::string_view token) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    drop_stale_locked(now);
    auto it = entries_.find(token);
    if (it == entries_.end())
        return std::unexpected(std::string("unknown or expired upload token"));
    if (it->second.stage != Stage::issued)
        return std::unexpected(std::string("this upload token has already received its body"));
    it->second.stage = Stage::receiving;
    it->second.touched = now;
    return {};
}

void UploadStore::deliver(std::string_view token, std::expected<std::string, std::string> body) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(token);
    if (it == entries_.end() || it->second.stage != Stage::receiving)
        return;
    it->second.stage = Stage::delivered;
    it->second.body = std::move(body);
    it->second.touched = now;
    drop_stale_locked(now);
}

std::expected<std::string, std::string> UploadStore::take(std::string_view token) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    drop_stale_locked(now);
    auto it = entries_.find(token);
    if (it == entries_.end())
        return std::unexpected(std::string("the uploaded content is unknown, expired or already used"));
    const bool arrived = it->second.stage == Stage::delivered;
    auto body = std::move(it->second.body);
    entries_.erase(it); // spent either way: a body still on its way is dropped when it arrives
    if (!arrived)
        return std::unexpected(std::string("the uploaded content has not arrived"));
    if (!body)
        return std::unexpected("the uploaded content could not be received: " + body.error());
    return body;
}

std::size_t UploadStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

namespace {
platform::SchemeResponse upload_answer(int status, std::string text) {
    return platform::SchemeResponse{
        status,
        {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
        std::move(text)};
}
} // namespace

void receive_upload(UploadStore* uploads, Runtime* runtime, platform::UploadRequest upload,
                    platform::SchemeResponder respond) {
    if (!uploads || !runtime) {
        respond(upload_answer(503, "uploads are not taken now"));
        return;
    }
    if (auto begun = uploads->begin(upload.token); !begun) {
        respond(upload_answer(403, std::move(begun.error())));
        return;
    }
    // Dropped unrun when the pool is stopping: the responder then answers 500 on its own.
    runtime->blocking.submit(
        [store = uploads, upload = std::move(upload), respond = std::move(respond)]() mutable {
            auto body = upload.read_body();
            const bool read = body.has_value();
            std::string failure = read ? std::string() : body.error();
            store->deliver(upload.token, std::move(body));
            respond(read ? upload_answer(204, "") : upload_answer(500, std::move(failure)));
        });
}

std::optional<std::string> upload_reference(const nlohmann::json& member) {
    if (!member.is_object() || member.size() != 1)
        return std::nullopt;
    auto it = member.find("upload");
    if (it == member.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace quillet
