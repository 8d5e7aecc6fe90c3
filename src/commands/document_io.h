#pragma once
// The document commands: reading a document for the page, writing text and binary documents, and a
// file's fingerprint. Each body is a plain function of its parsed arguments and the state it needs; the
// dispatcher runs `read_document`, `write_document` and `write_document_base64` off the main thread
// (they read, decode, encode and write files) and `file_fingerprint` at once.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.h"
#include "channel/command_args.h"
#include "documents/formats.h"

namespace quillet {

struct Db;
struct PathBroker;
struct PageBytes;

// Caps of the binary write, inclusive.
inline constexpr std::uint64_t kBase64TextCap = 209'715'200;     // 200 MiB of base64 text
inline constexpr std::uint64_t kBinaryDocumentCap = 157'286'400; // 150 MiB decoded

// What reading a file gives before the view state and the token are added.
struct DocumentContents {
    std::string content;  // UTF-8 text; empty for "pdf", "docx" and "image"
    std::string encoding; // the web name of the text's encoding; "binary" for images, "UTF-8" for pdf/docx
    bool lossy = false;
    FileFingerprint fingerprint;
};

// Reads and decodes an authorised path by its format. Only regular files are opened, caps are checked
// from the metadata and again while reading (never more than the cap plus one byte is read), and binary
// formats are not read at all. Fails with an error text.
std::expected<DocumentContents, std::string> load_document_contents(const std::filesystem::path& path);

// Encodes the text by the label (the encoding it was read in, normally) and saves it atomically; answers
// the name of the encoding the bytes were written in. Text that the encoding cannot represent fully,
// and text read as UTF-16, is written as UTF-8 and answers "UTF-8".
std::expected<std::string, std::string>
encode_and_save_text(const std::filesystem::path& target, std::string_view content, std::string_view label);
// The same for a text whose UTF-8 bytes come in pieces while it is saved: written as they come where
// the label writes UTF-8, else gathered whole first and encoded as above. A stream that fails, or
// stops, fails the save with its text and leaves the target as it was.
std::expected<std::string, std::string> encode_and_save_text(const std::filesystem::path& target,
                                                             PieceStream& pieces, std::string_view label);

// Decodes strict base64 (standard alphabet, canonical padding, no white space) and saves it atomically.
std::expected<void, std::string> decode_and_save_binary(const std::filesystem::path& target,
                                                        std::string_view base64);
// Saves raw bytes atomically, within the decoded cap.
std::expected<void, std::string> save_binary(const std::filesystem::path& target, std::string_view bytes);

// Strict base64 decoding, or an error description.
std::expected<std::string, std::string> decode_base64_strict(std::string_view base64);

// ---- command bodies ----------------------------------------------------------------------------------

// `read_document` {path}: the document record with keys path, content, last_view, view_meta, lossy,
// encoding, mtime_ms, size, stream_token. `db` may be null (no view state then).
std::expected<nlohmann::ordered_json, CommandError> read_document(PathBroker& broker, Db* db,
                                                                  std::string_view path);
std::expected<nlohmann::ordered_json, CommandError> read_document(PathBroker& broker, Db& db,
                                                                  std::string_view path);

// `read_document` {path, contentBy?}: as above, but with contentBy "descriptor" the text is staged for
// the page's web-process extension instead of travelling in the answer: `content` is then empty and
// `content_bytes` {token, length} says where the page collects it. Any other contentBy is refused.
std::expected<nlohmann::ordered_json, CommandError>
read_document_for_page(PathBroker& broker, Db& db, PageBytes& page_bytes, std::string_view path,
                       const std::optional<std::string>& content_by);

// `write_document` {path, content, encoding?}: answers the name of the encoding written (a JSON string).
// The content may come in pieces while the body runs (an upload issued for pieces).
std::expected<nlohmann::ordered_json, CommandError>
write_document(PathBroker& broker, std::string_view path, const TextContent& content,
               const std::optional<std::string>& encoding);

// `write_document_base64` {path, contentBase64}: answers null. The bytes come as base64 text, or raw
// when the page uploaded them; the caps hold for both.
std::expected<nlohmann::ordered_json, CommandError>
write_document_base64(PathBroker& broker, std::string_view path, const BinaryContent& content);

// `file_fingerprint` {path}: {"mtime_ms", "size"}.
std::expected<nlohmann::ordered_json, CommandError> file_fingerprint(PathBroker& broker,
                                                                     std::string_view path);

} // namespace quillet
