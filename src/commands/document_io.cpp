/*
 * Reads documents into JSON records for the page and writes text and binary documents to disk.
 * Each command body first has the broker check or resolve the path, then works on the key it gets
 * back, not on the path as given. Reading a known format settles an interrupted save, loads the
 * contents, and adds a stream token for binary formats and any stored view state. Writing picks an
 * encoding or decodes base64, saves through the atomic save helpers, and then reports the key to
 * the broker. The helpers fail with plain texts, and some command bodies choose the error kind by
 * searching those texts, so their wording matters.
 */
#include "commands/document_io.h"

#include <cerrno>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/piece_stream.h"
#include "base/utf8.h"
#include "documents/encoding.h"
#include "documents/page_bytes.h"
#include "documents/save.h"
#include "files/path_broker.h"
#include "platform/web_extension/descriptor_read.h"
#include "state/logs.h"
#include "store/library_tables.h"

namespace quillet {

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

CommandError make_error(CommandErrorKind kind, std::string message) {
    return CommandError{kind, std::move(message)};
}

// The "backup" key is present in either case, as null when no backup name was recorded.
nlohmann::ordered_json save_recovery_json(const SaveRecovery& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["outcome"] = save_recovery_name(r.outcome);
    out["backup"] =
        r.backup_name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.backup_name);
    return out;
}

// A save that found what a dead save left beside its target and had to keep a backup says so in the
// log; the page hears of it when the file is next opened.
void note_recovery(const std::filesystem::path& target, const SaveRecovery& r) {
    if (r.outcome == SaveRecoveryOutcome::none)
        return;
    // Only a kept backup is logged as a warning; other outcomes are information. The line carries
    // the file name without its folder.
    log_event("save_recovered",
              r.outcome == SaveRecoveryOutcome::backup_kept ? corvex_logs::EventLevel::warn
                                                            : corvex_logs::EventLevel::info,
              std::string(save_recovery_name(r.outcome)) + " " + target.filename().string() +
                  (r.backup_name.empty() ? "" : " backup=" + r.backup_name));
}

std::expected<void, std::string> save_noting_recovery(const std::filesystem::path& target,
                                                      std::string_view bytes) {
    SaveRecovery found;
    auto saved = save_atomically(target, bytes, SaveFaultHook{}, &found);
    // The recovery is logged before the caller looks at the result, so it is noted even when the
    // save itself fails.
    note_recovery(target, found);
    return saved;
}

} // namespace

std::expected<DocumentContents, std::string> load_document_contents(const std::filesystem::path& path) {
    const std::string format = format_for_path(path.native());
    if (format == "unknown")
        return std::unexpected(std::string("unsupported file type; Quillet does not open this format"));

    DocumentContents out;
    const bool binary = format == "image" || format == "docx" || format == "pdf";
    // Binary formats are judged by metadata alone: the content stays empty, and the page fetches
    // the bytes later with a stream token.
    if (binary) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return std::unexpected(errno_text(errno));
        // stat follows symbolic links, so this tests what a link leads to; a directory or device
        // is refused.
        if (!S_ISREG(st.st_mode))
            return std::unexpected(std::string(kPathNotAFile));
        out.fingerprint = file_fingerprint_of(st);
        if (format == "image") {
            // The cap is inclusive: an image of exactly kImageDocumentCap bytes still opens.
            if (out.fingerprint.size > kImageDocumentCap)
                return std::unexpected(std::string("image is too large to open through this build"));
            // The MIME type is not kept. The call matters for its failure, which ends the open
            // here instead of when the page asks for the bytes.
            auto mime = require_image_mime(image_mime_for_path(path.native()));
            if (!mime)
                return std::unexpected(mime.error());
            out.encoding = "binary";
        } else {
            if (format == "docx" && out.fingerprint.size > kWordDocumentCap)
                return std::unexpected(std::string("Word document is too large to open through this build"));
            out.encoding = "UTF-8";
        }
        return out;
    }

    // Text: open without blocking (a FIFO put in the file's place must not hang the read), and look at
    // what was opened, not at the name.
    constexpr std::string_view too_large = "text document is too large to open safely";
    OpenedFile file = open_regular_file(path);
    // No descriptor and a zero error code means there is no system error to describe, so the fixed
    // "not a file" text is used.
    if (file.fd < 0)
        return std::unexpected(file.error != 0 ? errno_text(file.error) : std::string(kPathNotAFile));
    // This function must close the descriptor on each way out: once when the size is over the cap,
    // and otherwise right after the read, before its result is examined.
    const int fd = file.fd;
    const struct stat& st = file.st;
    // The fingerprint comes from the opened file and is taken before the read, so it describes the
    // file as it was before its bytes were fetched.
    out.fingerprint = file_fingerprint_of(st);
    if (out.fingerprint.size > kTextDocumentCap) {
        ::close(fd);
        return std::unexpected(std::string(too_large));
    }
    // The size from the metadata can be out of date if the file grows meanwhile, so the cap is
    // passed in as well and over_cap is tested below.
    CappedRead read = read_capped(fd, out.fingerprint.size, kTextDocumentCap);
    ::close(fd);
    if (read.error != 0)
        return std::unexpected(errno_text(read.error));
    if (read.over_cap)
        return std::unexpected(std::string(too_large));
    DecodedText decoded = detect_and_decode(std::move(read.bytes));
    out.content = std::move(decoded.text);
    out.encoding = std::string(decoded.encoding);
    out.lossy = decoded.lossy;
    return out;
}

namespace {

constexpr std::string_view kTextTooLarge = "text document is too large to save safely";

// What a label writes a text in: its UTF-8 bytes as they stand (null), or this encoding's bytes.
std::expected<const TextEncoding*, std::string> encoding_to_save_in(std::string_view label) {
    // There are three results: an error for an unknown label, null for plain UTF-8, or a table
    // entry to encode with. For example, " UTF-8 " is trimmed and lowercased to "utf-8" and gives
    // null, as does a blank label.
    const std::string_view trimmed = trim_unicode_whitespace(label);
    if (trimmed.empty() || ascii_lowercase(trimmed) == "utf-8")
        return nullptr;
    const TextEncoding* enc = encoding_for_label(trimmed);
    // The echoed label is cut so that a very long one cannot fill the message. The word "encoding"
    // in this text is what makes write_document report the encoding kind.
    if (!enc)
        return std::unexpected("unknown text encoding: " + utf8_cut(trimmed, kEchoedTextLimit));
    // UTF-16 (and the never-decoded "replacement") are written as UTF-8, and say so.
    if (enc->kind == EncodingKind::single_byte || enc->kind == EncodingKind::multi_byte)
        return enc;
    return nullptr;
}

std::expected<std::string, std::string> save_text_in(const std::filesystem::path& target,
                                                     std::string_view content, const TextEncoding* enc) {
    std::string encoded;
    // bytes and name start as the UTF-8 case and change together only after a successful encoding.
    // bytes may come to view encoded, which is why encoded is declared outside the block and must
    // live until the save is done.
    std::string_view bytes = content;
    std::string name = "UTF-8";
    if (enc) {
        // A UTF-8 byte-order mark at the start belongs to UTF-8 alone: a legacy file gets none,
        // and the mark must not force the whole text into UTF-8 either.
        std::string_view text = content;
        // The mark is three bytes long, so a 6-byte text of mark plus "abc" is encoded as the 3
        // bytes "abc".
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        // A failed encoding is no error here: bytes still views the untouched content, so the text
        // is saved as UTF-8 with any leading mark, and the answer says "UTF-8".
        if (auto e = encode_text(*enc, text)) {
            encoded = std::move(*e);
            bytes = encoded;
            name = std::string(enc->name);
        }
    }
    // The cap applies to the bytes about to be written, not to the incoming text. An "é" takes two
    // bytes in UTF-8 but one in windows-1252, so a text over the cap in UTF-8 may still fit once
    // encoded.
    if (bytes.size() > kTextDocumentCap)
        return std::unexpected(std::string(kTextTooLarge));
    auto saved = save_noting_recovery(target, bytes);
    if (!saved)
        return std::unexpected(saved.error());
    return name;
}

// The whole of a text that came in pieces, for an encoding that needs all of it before it writes.
std::expected<std::string, std::string> gather_pieces(PieceStream& pieces) {
    std::string out;
    for (;;) {
        // A pull has three outcomes: an error, an empty value at the end of the stream, or a
        // piece.
        auto next = pieces.next();
        if (!next)
            return std::unexpected(next.error());
        if (!*next)
            return out;
        const PieceStream::Piece& piece = **next;
        // The old length marks where the piece goes: with 10 bytes gathered and a piece of 5, at
        // is 10, the string grows to 15 and bytes 10 to 14 are filled. The pointer must be taken
        // after the resize, which may move the buffer.
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(piece.size));
        auto read =
            page_bytes::pread_exact(piece.fd.get(), 0,
                                    std::span<std::byte>(reinterpret_cast<std::byte*>(out.data() + at),
                                                         static_cast<std::size_t>(piece.size)));
        if (!read)
            return std::unexpected(read.error());
    }
}

} // namespace

std::expected<std::string, std::string>
encode_and_save_text(const std::filesystem::path& target, std::string_view content, std::string_view label) {
    auto enc = encoding_to_save_in(label);
    if (!enc)
        return std::unexpected(enc.error());
    return save_text_in(target, content, *enc);
}

std::expected<std::string, std::string> encode_and_save_text(const std::filesystem::path& target,
                                                             PieceStream& pieces, std::string_view label) {
    // The label is settled before the first piece is pulled, so an unknown encoding fails without
    // touching the stream.
    auto enc = encoding_to_save_in(label);
    if (!enc)
        return std::unexpected(enc.error());
    // enc wraps a pointer: the check above asks whether the label was valid, this one whether an
    // encoder is needed. With null the pieces are already in the form to be written.
    if (*enc) {
        auto whole = gather_pieces(pieces);
        if (!whole)
            return std::unexpected(whole.error());
        return save_text_in(target, *whole, *enc);
    }
    SaveRecovery found;
    // On this path the whole text is never held at once, so its total size is unknown beforehand;
    // the cap and its error text therefore go to the writer that handles the pieces.
    auto saved = save_atomically_from(
        target, pieces_writer(pieces, kTextDocumentCap, std::string(kTextTooLarge)), SaveFaultHook{}, &found);
    note_recovery(target, found);
    if (!saved)
        return std::unexpected(saved.error());
    return std::string("UTF-8");
}

std::expected<std::string, std::string> decode_base64_strict(std::string_view base64) {
    // Four characters decode to at most three bytes. The extra 3 covers the remainder lost in the
    // division: 4 characters get a buffer of 6, and 10 characters get 9.
    std::string out(base64.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    // The first null names no characters to skip, so white space is an error. The second gives no
    // place to report where parsing stopped, which makes libsodium fail on trailing text instead
    // of accepting the part before it.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                          base64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::unexpected(std::string(
            "invalid base64: expected the standard alphabet with canonical padding and no white space"));
    // The buffer was sized for the worst case, so it is cut to the decoded length; "TQ==" leaves
    // one byte. Empty input succeeds with an empty result.
    out.resize(len);
    return out;
}

namespace {
constexpr std::string_view kBinaryTooLarge = "binary document is too large to save through this build";
}

std::expected<void, std::string> save_binary(const std::filesystem::path& target, std::string_view bytes) {
    // Raw uploads and decoded base64 both pass through here, so this one test holds the decoded
    // cap for both.
    if (bytes.size() > kBinaryDocumentCap)
        return std::unexpected(std::string(kBinaryTooLarge));
    return save_noting_recovery(target, bytes);
}

std::expected<void, std::string> decode_and_save_binary(const std::filesystem::path& target,
                                                        std::string_view base64) {
    // Testing the text length first avoids allocating and decoding an oversized input. The two
    // caps agree: 209,715,200 characters / 4 * 3 is 157,286,400 bytes, exactly kBinaryDocumentCap.
    if (base64.size() > kBase64TextCap)
        return std::unexpected(std::string(kBinaryTooLarge));
    auto bytes = decode_base64_strict(base64);
    if (!bytes)
        return std::unexpected(bytes.error());
    return save_binary(target, *bytes);
}

std::expected<nlohmann::ordered_json, CommandError> read_document(PathBroker& broker, Db* db,
                                                                  std::string_view path) {
    auto key = ensure_path_authorized(broker, path);
    if (!key)
        return std::unexpected(make_error(CommandErrorKind::other, key.error()));
    // The format comes from the authorised key and steers three later choices: whether to look for
    // interrupted saves, which error kind to report, and whether to issue a stream token.
    const std::string format = format_for_path(*key);

    // A save of this file that a process now gone did not finish is settled before the file is read,
    // so what is read is whole, and the page is told what was found.
    const SaveRecovery recovered = format == "unknown" ? SaveRecovery{} : recover_interrupted_saves(*key);

    auto contents = load_document_contents(*key);
    if (!contents) {
        // The size case is recognised by the words "too large" in the texts of
        // load_document_contents. Rewording one of them without this test would turn its kind into
        // io.
        CommandErrorKind kind = format == "unknown" ? CommandErrorKind::unsupported_format
                                : contents.error().find("too large") != std::string::npos
                                    ? CommandErrorKind::document_too_large
                                    : CommandErrorKind::io;
        return std::unexpected(make_error(kind, contents.error()));
    }

    // Stays JSON null for text documents; read_document_for_page relies on that to tell text from
    // binary.
    nlohmann::ordered_json stream_token = nullptr;
    if (format == "image" || format == "docx" || format == "pdf") {
        auto token = issue_stream_token(broker, *key);
        if (!token)
            return std::unexpected(make_error(CommandErrorKind::other, token.error()));
        stream_token = *token;
    }

    // Without a database the view stays at its defaults and the read still succeeds.
    ViewState view;
    if (db)
        view = read_view_state(*db, *key);

    // The room for 11 is the nine members set in every record, plus the optional save_recovery and
    // content_bytes. Adding a member means raising that number.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    // The members live in one vector, in order, and a growing vector copies them, the whole text
    // with them: room for every member (and the page's `content_bytes`) is made first.
    record.get_ref<nlohmann::ordered_json::object_t&>().reserve(11);
    record["path"] = *key;
    record["content"] = std::move(contents->content);
    record["last_view"] = view.last_view ? nlohmann::ordered_json(*view.last_view) : nullptr;
    record["view_meta"] = view.view_meta ? nlohmann::ordered_json(*view.view_meta) : nullptr;
    record["lossy"] = contents->lossy;
    record["encoding"] = contents->encoding;
    record["mtime_ms"] = contents->fingerprint.mtime_ms;
    record["size"] = contents->fingerprint.size;
    record["stream_token"] = std::move(stream_token);
    // Unlike the nullable members above, this key is left out altogether when there was nothing to
    // recover.
    if (recovered.outcome != SaveRecoveryOutcome::none)
        record["save_recovery"] = save_recovery_json(recovered);
    return record;
}

std::expected<nlohmann::ordered_json, CommandError> read_document(PathBroker& broker, Db& db,
                                                                  std::string_view path) {
    return read_document(broker, &db, path);
}

std::expected<nlohmann::ordered_json, CommandError>
read_document_for_page(PathBroker& broker, Db& db, PageBytes& page_bytes, std::string_view path,
                       const std::optional<std::string>& content_by) {
    const bool by_descriptor = content_by && *content_by == "descriptor";
    // An unknown mode is refused before the document is read, so no recovery is run and no token
    // is issued for it.
    if (content_by && !by_descriptor)
        return std::unexpected(
            make_error(CommandErrorKind::other, "unknown contentBy \"" + *content_by + "\""));
    // A failed read and a binary record are both passed on unchanged by the test below; only a
    // text record has its content staged.
    auto record = read_document(broker, &db, path);
    // Binary documents carry no content; the page reads them by their stream token.
    if (!record || !by_descriptor || !(*record)["stream_token"].is_null())
        return record;
    nlohmann::ordered_json& content = (*record)["content"];
    // This is a reference into the record, not a copy, so the text must be staged while the record
    // still holds it.
    const std::string& text = content.get_ref<const std::string&>();
    auto token = stage_page_bytes(page_bytes, (*record)["path"].get<std::string>(), text);
    if (!token)
        return std::unexpected(make_error(CommandErrorKind::io, token.error()));
    // The length has to be taken before the next statement: replacing content destroys the string
    // that text refers to. It counts UTF-8 bytes, not characters.
    const auto length = text.size();
    content = "";
    (*record)["content_bytes"] = nlohmann::ordered_json{{"token", *token}, {"length", length}};
    return record;
}

std::expected<nlohmann::ordered_json, CommandError>
write_document(PathBroker& broker, std::string_view path, const TextContent& content,
               const std::optional<std::string>& encoding) {
    auto key = resolve_write_target(broker, path);
    if (!key)
        return std::unexpected(command_error_from_message(key.error()));
    // A missing encoding means UTF-8. The view points into the caller's string, which outlives the
    // save.
    const std::string_view label = encoding ? std::string_view(*encoding) : "UTF-8";
    auto written = content.pieces ? encode_and_save_text(*key, *content.pieces, label)
                                  : encode_and_save_text(*key, content.text, label);
    // The kind is read from the message: "unknown text encoding: x" contains "encod" and becomes
    // encoding, while "text document is too large to save safely" becomes io. Lowercasing lets a
    // capitalised "Encoding" match as well.
    if (!written)
        return std::unexpected(make_error(ascii_lowercase(written.error()).find("encod") != std::string::npos
                                              ? CommandErrorKind::encoding
                                              : CommandErrorKind::io,
                                          written.error()));
    (void)remember_written(broker, *key); // bookkeeping only; the save has happened
    // This can differ from the encoding asked for, because a text that could not be encoded was
    // written as UTF-8.
    return nlohmann::ordered_json(*written);
}

std::expected<nlohmann::ordered_json, CommandError>
write_document_base64(PathBroker& broker, std::string_view path, const BinaryContent& content) {
    auto key = resolve_write_target(broker, path);
    if (!key)
        return std::unexpected(command_error_from_message(key.error()));
    // Base64 text is decoded first and then joins the same path as raw bytes.
    auto saved =
        content.base64 ? decode_and_save_binary(*key, content.data) : save_binary(*key, content.data);
    // Each failure here is reported as io, including bad base64 and an oversized document; the
    // text alone tells them apart.
    if (!saved)
        return std::unexpected(make_error(CommandErrorKind::io, saved.error()));
    (void)remember_written(broker, *key);
    return nlohmann::ordered_json(nullptr);
}

std::expected<nlohmann::ordered_json, CommandError> file_fingerprint(PathBroker& broker,
                                                                     std::string_view path) {
    auto key = require_authorized(broker, path);
    if (!key)
        return std::unexpected(command_error_from_message(key.error()));
    // Only metadata is read, so the file is not opened. A file that has gone since it was
    // authorised gives an io error with the system's text.
    struct stat st {};
    if (::stat(key->c_str(), &st) != 0)
        return std::unexpected(make_error(CommandErrorKind::io, errno_text(errno)));
    // The same helper fills the fingerprint when a document is loaded, so this answer can be
    // compared with the mtime_ms and size of its record.
    return fingerprint_json(file_fingerprint_of(st));
}

} // namespace quillet
