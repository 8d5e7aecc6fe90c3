#pragma once
// Bulk bytes from the page to the host. The page asks a command for a one-time token, posts the bytes
// as the body of a fetch to the upload address under that token (platform::kUploadScheme), and then calls the
// real command with `{"upload": <token>}` in place of the large member. The bytes thus never travel as a JSON
// text, and nothing large is parsed on the main thread.
//
// A token may instead be issued for content in pieces: the page then calls the command first, and the
// web-process extension hands the bytes over as they are made, a piece at a time, while the command
// already runs and writes what has come (see base/piece_stream.h). The command gets the stream in place
// of the reference; the pieces that arrive meanwhile are routed to it by their token.
//
// The store is owned by the managed state and guards itself with its own lock; every function is
// callable from any thread. A token is good for one body and one taker: a second post, a take before
// the body has arrived or a take of a taken token each fail with a plain text. Tokens and bodies that
// nobody collects within `kUploadLifetime` are dropped, so a page that never calls its command loses
// nothing but the memory of that body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/piece_stream.h"
#include "base/unique_fd.h"
#include "platform/shell.h"

namespace quillet {

struct Runtime;

inline constexpr std::chrono::seconds kUploadLifetime{120};

// What a command gets in place of an upload reference: the whole body, or (for a token issued for
// pieces) the stream its pieces come in.
struct UploadedMember {
    std::string bytes;
    std::shared_ptr<PieceStream> pieces;
};

class UploadStore {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit UploadStore(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // A fresh token: 32 lower-case hex digits from the system's random source; `in_pieces` for content
    // that the extension hands over in pieces rather than as one body.
    std::expected<std::string, std::string> issue(bool in_pieces = false);
    // Claims the token for one body; fails when it is unknown, spent, already receiving or for pieces.
    std::expected<void, std::string> begin(std::string_view token);
    // The claimed token's body has arrived (or could not be read: `failure`, which the taker gets).
    void deliver(std::string_view token, std::expected<std::string, std::string> body);
    // A piece of a token issued for pieces, and the end of its pieces (`failure`: the page gave up).
    // Pieces for any other token, or for a stream whose taker has let it go, are closed unread.
    void add_piece(std::string_view token, std::uint64_t offset, UniqueFd fd, std::uint64_t size);
    void end_pieces(std::string_view token, std::uint64_t total, std::optional<std::string> failure);
    // The body or the stream, once; the token is spent whatever the answer.
    std::expected<UploadedMember, std::string> take(std::string_view token);

    // Tokens alive now, for tests.
    std::size_t size() const;

  private:
    enum class Stage { issued, receiving, delivered, pieces, pieces_taken };
    struct Entry {
        Stage stage = Stage::issued;
        std::expected<std::string, std::string> body;
        std::chrono::steady_clock::time_point touched;
        // For pieces: the stream, held here until its taker takes it, then only routed to.
        std::shared_ptr<PieceStream> pieces;
        std::weak_ptr<PieceStream> routed;
    };
    void drop_stale_locked(std::chrono::steady_clock::time_point now);
    // The stream of a pieces token, its entry touched; none for any other token.
    std::shared_ptr<PieceStream> stream_of_locked(std::string_view token,
                                                  std::chrono::steady_clock::time_point now);

    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_; // guarded by mutex_
};

// Takes a body the page posted: claims its token at once (an unknown, spent or busy token answers 403
// and nothing is read), then reads and stores the body on the blocking pool and answers 204, or 500
// with the reason when it could not be read (the command that names it then gets that reason).
// `uploads` and `runtime` are the managed state's (either may be absent while the program starts or stops).
void receive_upload(UploadStore* uploads, Runtime* runtime, platform::UploadRequest upload,
                    platform::SchemeResponder respond);

// The token of an argument member that names an upload (`{"upload": "<token>"}`), or none.
std::optional<std::string> upload_reference(const nlohmann::json& member);

} // namespace quillet
