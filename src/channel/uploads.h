#pragma once
// Bulk bytes from the page to the host. The page asks a command for a one-time token, posts the bytes
// as the body of a fetch to the upload address under that token (platform::kUploadScheme), and then calls the
// real command with `{"upload": <token>}` in place of the large member. The bytes thus never travel as a JSON
// text, and nothing large is parsed on the main thread.
//
// The store is owned by the managed state and guards itself with its own lock; every function is
// callable from any thread. A token is good for one body and one taker: a second post, a take before
// the body has arrived or a take of a taken token each fail with a plain text. Tokens and bodies that
// nobody collects within `kUploadLifetime` are dropped, so a page that never calls its command loses
// nothing but the memory of that body.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace quillet {

struct Runtime;

inline constexpr std::chrono::seconds kUploadLifetime{120};

class UploadStore {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit UploadStore(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // A fresh token: 32 lower-case hex digits from the system's random source.
    std::expected<std::string, std::string> issue();
    // Claims the token for one body; fails when it is unknown, spent or already receiving.
    std::expected<void, std::string> begin(std::string_view token);
    // The claimed token's body has arrived (or could not be read: `failure`, which the taker gets).
    void deliver(std::string_view token, std::expected<std::string, std::string> body);
    // The body, once; the token is spent whatever the answer.
    std::expected<std::string, std::string> take(std::string_view token);

    // Tokens alive now, for tests.
    std::size_t size() const;

  private:
    enum class Stage { issued, receiving, delivered };
    struct Entry {
        Stage stage = Stage::issued;
        std::expected<std::string, std::string> body;
        std::chrono::steady_clock::time_point touched;
    };
    void drop_stale_locked(std::chrono::steady_clock::time_point now);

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
