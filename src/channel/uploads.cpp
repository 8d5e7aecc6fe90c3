/*
 * Holds content that is uploaded apart from its command call, under a random token, until it is
 * taken once. A whole body goes through issue, begin, deliver and take; content in pieces goes
 * through issue, add_piece, end_pieces and take, where take may come before the last piece. An
 * entry's stage decides which calls it accepts, and one mutex guards the entries. receive_upload
 * drives the whole-body path, reading the body on the blocking pool.
 */
#include "channel/uploads.h"

#include "base/random_token.h"
#include "channel/runtime.h"
#include "platform/web_extension/protocol.h"

namespace quillet {

UploadStore::UploadStore(Clock clock) : clock_(std::move(clock)) {}

// The caller must hold the mutex. No timer removes stale entries: they stay until a later store
// call sweeps them, and touched is renewed as an entry is used.
void UploadStore::drop_stale_locked(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [&](const auto& item) {
        // A stream whose taker has let it go has nowhere to route pieces to.
        if (item.second.stage == Stage::pieces_taken && item.second.routed.expired())
            return true;
        // A body still being read is never dropped under its reader.
        return item.second.stage != Stage::receiving && now - item.second.touched > kUploadLifetime;
    });
}

std::expected<std::string, std::string> UploadStore::issue(bool in_pieces) {
    auto drawn = random_hex_token();
    if (!drawn)
        return std::unexpected(std::string("no random source for an upload token"));
    std::string token = std::move(*drawn);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    drop_stale_locked(now);
    Entry entry{Stage::issued, std::string(), now, nullptr, {}};
    if (in_pieces) {
        entry.stage = Stage::pieces;
        entry.pieces = std::make_shared<PieceStream>(page_bytes::kUploadCap);
    }
    entries_[token] = std::move(entry);
    return token;
}

std::expected<void, std::string> UploadStore::begin(std::string_view token) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    drop_stale_locked(now);
    auto it = entries_.find(token);
    if (it == entries_.end())
        return std::unexpected(std::string("unknown or expired upload token"));
    if (it->second.stage == Stage::pieces || it->second.stage == Stage::pieces_taken)
        return std::unexpected(std::string("this upload token takes its content in pieces"));
    // Receiving and delivered both end here, so one token admits one body.
    if (it->second.stage != Stage::issued)
        return std::unexpected(std::string("this upload token has already received its body"));
    // Changing the stage under the lock claims the token: of two requests that carry it, the
    // second is refused. It also keeps the entry from the sweep while the body is read.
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
    // A failed read is stored too, so that take can report its reason.
    it->second.body = std::move(body);
    it->second.touched = now;
    // Swept only after touched is renewed, so the entry just delivered survives a read longer than
    // the lifetime.
    drop_stale_locked(now);
}

std::shared_ptr<PieceStream> UploadStore::stream_of_locked(std::string_view token,
                                                           std::chrono::steady_clock::time_point now) {
    auto it = entries_.find(token);
    if (it == entries_.end())
        return nullptr;
    Entry& e = it->second;
    if (e.stage != Stage::pieces && e.stage != Stage::pieces_taken)
        return nullptr;
    e.touched = now;
    // Before the take the entry owns the stream; afterwards it has only a weak reference, and lock
    // gives null once the taker has let go.
    return e.stage == Stage::pieces ? e.pieces : e.routed.lock();
}

void UploadStore::add_piece(std::string_view token, std::uint64_t offset, UniqueFd fd, std::uint64_t size) {
    std::shared_ptr<PieceStream> stream;
    {
        const auto now = clock_();
        std::lock_guard lock(mutex_);
        // The shared pointer keeps the stream alive after the lock is released, even if its taker
        // drops it meanwhile.
        stream = stream_of_locked(token, now);
    }
    // Added outside the store's lock: the stream has its own.
    if (stream)
        stream->add(offset, std::move(fd), size);
}

void UploadStore::end_pieces(std::string_view token, std::uint64_t total,
                             std::optional<std::string> failure) {
    std::shared_ptr<PieceStream> stream;
    {
        const auto now = clock_();
        std::lock_guard lock(mutex_);
        // The stream must be fetched before the entry is erased, since it is reached through the
        // entry.
        stream = stream_of_locked(token, now);
        // A taken stream needs no more routing; one not taken yet waits for its taker with its pieces.
        if (auto it = entries_.find(token); it != entries_.end() && it->second.stage == Stage::pieces_taken)
            entries_.erase(it);
    }
    if (!stream)
        return;
    if (failure)
        stream->fail(std::move(*failure));
    else
        stream->end(total);
}

std::expected<UploadedMember, std::string> UploadStore::take(std::string_view token) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    drop_stale_locked(now);
    auto it = entries_.find(token);
    // A taken stream's entry may still be there to route pieces, but for a second take it counts
    // as used.
    if (it == entries_.end() || it->second.stage == Stage::pieces_taken)
        return std::unexpected(std::string("the uploaded content is unknown, expired or already used"));
    if (it->second.stage == Stage::pieces) {
        UploadedMember member{std::string(), std::move(it->second.pieces)};
        // A stream that is already over needs no more routing, so its entry can go at once.
        if (member.pieces->over()) {
            entries_.erase(it);
            return member;
        }
        // Its pieces are still coming: the entry stays to route them, holding the stream no longer.
        it->second.stage = Stage::pieces_taken;
        it->second.routed = member.pieces;
        it->second.touched = now;
        return member;
    }
    const bool arrived = it->second.stage == Stage::delivered;
    auto body = std::move(it->second.body);
    entries_.erase(it); // spent either way: a body still on its way is dropped when it arrives
    if (!arrived)
        return std::unexpected(std::string("the uploaded content has not arrived"));
    if (!body)
        return std::unexpected("the uploaded content could not be received: " + body.error());
    return UploadedMember{std::move(*body), nullptr};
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
    // begin runs before the job is queued, so an unknown or repeated token gets its 403 without a
    // body being read or a pool thread being used.
    if (auto begun = uploads->begin(upload.token); !begun) {
        respond(upload_answer(403, std::move(begun.error())));
        return;
    }
    // Dropped unrun when the pool is stopping: the responder then answers 500 on its own.
    runtime->blocking.submit(
        [store = uploads, upload = std::move(upload), respond = std::move(respond)]() mutable {
            auto body = upload.read_body();
            const bool read = body.has_value();
            // The error text is copied first, since body is moved into the store on the next line.
            std::string failure = read ? std::string() : body.error();
            // Delivery comes before the answer: a page that has seen 204 can send its command and
            // find the content there.
            store->deliver(upload.token, std::move(body));
            respond(read ? upload_answer(204, "") : upload_answer(500, std::move(failure)));
        });
}

std::optional<std::string> upload_reference(const nlohmann::json& member) {
    // Only an object whose single member is a string named upload counts, such as {"upload":
    // "abc"}; a second member or a value of another type gives no reference.
    if (!member.is_object() || member.size() != 1)
        return std::nullopt;
    auto it = member.find("upload");
    if (it == member.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace quillet
