/*
 * Stores one JSON snapshot of unsaved documents in a per-user folder and hands its text back on
 * load. Save and load both send the text through parse_recovery_snapshot, where a SAX reader
 * checks the frame and collects the document paths. On save those paths are put to the broker
 * before the folder is touched; on load they are granted through it once the whole frame has
 * passed. A save writes a side file and renames it over the stored one.
 */
#include "store/setup_recovery.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "documents/formats.h"
#include "files/path_broker.h"
#include "files/private_files.h"
#include "platform/folders.h"

namespace quillet {

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

// ---- the snapshot's frame -------------------------------------------------------------------------

// What a value is to the reader: the four members it checks, the containers around them, or anything
// else, which it skips whatever it holds.
enum class Slot { snapshot, version, documents, entry, document, path, other };

// One open object or array. The slot decides which key seen_first stands for, and next counts only
// when object is true, since an array derives its elements' slot from its own.
struct Frame {
    Slot slot = Slot::other;
    bool object = false;
    bool seen_first = false;  // "version" / "document" / "path"
    bool seen_second = false; // "documents"
    Slot next = Slot::other;  // the slot of the value after the last key
};

const char* expectation(Slot slot) {
    switch (slot) {
    case Slot::snapshot:
        return "a snapshot object";
    case Slot::version:
        return "an integer from 0 to 255";
    case Slot::documents:
        return "a list of documents";
    case Slot::entry:
        return "a document entry object";
    case Slot::document:
        return "a document object";
    case Slot::path:
        return "a string";
    case Slot::other:
        break;
    }
    return "any value";
}

// Reads the frame as the parser goes, keeping nothing of the text but the document paths, so even a
// snapshot at the cap costs little beyond its own text. Depth is held in a vector, never on the stack.
class SnapshotReader {
  public:
    using json = nlohmann::json;

    std::vector<std::string> paths;
    std::optional<std::uint64_t> version;
    std::string error;

    bool null() { return scalar("null"); }
    bool boolean(bool) { return scalar("a boolean"); }
    // The parser sends integers written with a minus sign here and the others to number_unsigned,
    // so a version of -1 is refused without a look at its value.
    bool number_integer(json::number_integer_t value) {
        if (next_slot() == Slot::version)
            return fail("invalid value: integer `" + std::to_string(value) + "`, expected " +
                        expectation(Slot::version));
        return scalar("an integer");
    }
    bool number_unsigned(json::number_unsigned_t value) {
        if (next_slot() == Slot::version) {
            if (value > 255)
                return fail("invalid value: integer `" + std::to_string(value) + "`, expected " +
                            expectation(Slot::version));
            version = value;
            return true;
        }
        return scalar("an integer");
    }
    // A version of 1.0 arrives here, and so does an integer too large for 64 bits; both fail as
    // the wrong type.
    bool number_float(json::number_float_t, const json::string_t&) {
        return scalar("a floating-point number");
    }
    bool string(json::string_t& value) {
        if (next_slot() == Slot::path) {
            paths.push_back(std::move(value));
            return true;
        }
        return scalar("a string");
    }
    bool binary(json::binary_t&) { return scalar("binary data"); }

    bool start_object(std::size_t) {
        const Slot slot = next_slot();
        if (slot != Slot::snapshot && slot != Slot::entry && slot != Slot::document && slot != Slot::other)
            return mismatch("an object", slot);
        // Skipped objects are pushed too, so that end_object pops the matching frame and keys
        // inside them are not taken for the snapshot's own.
        stack_.push_back(Frame{slot, true});
        return true;
    }
    bool key(json::string_t& name) {
        Frame& f = stack_.back();
        // Without this reset an unknown key would inherit the slot of the key before it: in
        // {"version":1,"x":"y"} the text y would be checked as a version.
        f.next = Slot::other;
        switch (f.slot) {
        case Slot::snapshot:
            if (name == "version")
                return member(f.seen_first, "version", Slot::version);
            if (name == "documents")
                return member(f.seen_second, "documents", Slot::documents);
            break;
        case Slot::entry:
            if (name == "document")
                return member(f.seen_first, "document", Slot::document);
            break;
        case Slot::document:
            if (name == "path")
                return member(f.seen_first, "path", Slot::path);
            break;
        default:
            break;
        }
        return true;
    }
    bool end_object() {
        // Copied because pop_back destroys the frame. A value of the wrong type would have stopped
        // the parse earlier, so a set flag is enough to show a well-typed member.
        const Frame f = stack_.back();
        stack_.pop_back();
        switch (f.slot) {
        case Slot::snapshot:
            if (!f.seen_first)
                return fail("missing field `version`");
            if (!f.seen_second)
                return fail("missing field `documents`");
            break;
        case Slot::entry:
            if (!f.seen_first)
                return fail("missing field `document`");
            break;
        case Slot::document:
            if (!f.seen_first)
                return fail("missing field `path`");
            break;
        default:
            break;
        }
        return true;
    }
    bool start_array(std::size_t) {
        const Slot slot = next_slot();
        // The list keeps the documents slot, which next_slot turns into entry for its elements;
        // the elements of a skipped list are skipped as well.
        if (slot != Slot::documents && slot != Slot::other)
            return mismatch("a list", slot);
        stack_.push_back(Frame{slot, false});
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& e) {
        // The parser's text quotes the token it stopped in, which may be most of the input.
        constexpr std::size_t kMax = 240;
        std::string what = e.what();
        // A cut at 240 bytes can fall inside a multi-byte character, so the piece goes through
        // utf8_replace_invalid before the dots are added.
        if (what.size() > kMax)
            what = utf8_replace_invalid(std::string_view(what).substr(0, kMax)) + "...";
        return fail(std::move(what));
    }

  private:
    std::vector<Frame> stack_;

    // Finds what the coming value is from the innermost frame alone. For
    // {"documents":[{"document":{"path":"a"}}]} the slots run snapshot, documents, entry,
    // document, path.
    Slot next_slot() const {
        if (stack_.empty())
            return Slot::snapshot;
        const Frame& f = stack_.back();
        if (f.object)
            return f.next;
        return f.slot == Slot::documents ? Slot::entry : Slot::other;
    }
    // The false it returns is passed on by the callbacks and makes the parser stop; the first text
    // is the one kept.
    bool fail(std::string text) {
        if (error.empty())
            error = std::move(text);
        return false;
    }
    bool mismatch(const char* found, Slot slot) {
        return fail(std::string("invalid type: ") + found + ", expected " + expectation(slot));
    }
    bool scalar(const char* found) {
        const Slot slot = next_slot();
        return slot == Slot::other ? true : mismatch(found, slot);
    }
    // Marks the key before its value is read, so a second version key fails at the key itself,
    // even when both values are equal.
    bool member(bool& seen, const char* name, Slot slot) {
        if (seen)
            return fail(std::string("duplicate field `") + name + "`");
        seen = true;
        stack_.back().next = slot;
        return true;
    }
};

// ---- the folder and its files ---------------------------------------------------------------------

std::filesystem::path sibling(const std::filesystem::path& file, const char* suffix) {
    // Appends to the full file name, giving setup-recovery-v1.json.new in the same folder, so the
    // later rename stays within one file system.
    return std::filesystem::path(file.native() + suffix);
}

// The folder when it exists and is ours alone; none when it does not exist.
std::expected<std::optional<std::filesystem::path>, std::string> existing_recovery_dir() {
    auto dir = setup_recovery_dir();
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    struct stat st {};
    // lstat looks at a link and not at its target, so a symbolic link fails the S_ISDIR test below
    // even when it points to a folder of this user.
    if (::lstat(dir->c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::optional<std::filesystem::path>();
        return std::unexpected(errno_text(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::unexpected(dir->string() + " is not a private folder of this user");
    return std::optional<std::filesystem::path>(std::move(*dir));
}

// Creates the folder 0700 when missing and tightens one of ours that others could enter.
std::expected<std::filesystem::path, std::string> ensure_recovery_dir() {
    auto dir = setup_recovery_dir();
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::lstat(dir->c_str(), &st) != 0)
        return std::unexpected(errno_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::unexpected(dir->string() + " is not a private folder of this user");
    // A permission bit for group or others triggers the chmod: 0755 & 077 is 055, so the folder is
    // set to 0700, while 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(dir->c_str(), 0700) != 0)
        return std::unexpected(errno_text(errno));
    return std::move(*dir);
}

// Creates `path` exclusively (never through a link), 0600, and writes and flushes all of `bytes`.
// A path whose file is simply not there (any more): nothing to check and nothing a load would grant.
bool file_is_missing(std::string_view path) {
    // c_str() would end at an embedded NUL and stat would test a shorter path, so such a path is
    // not reported as missing.
    if (path.find('\0') != std::string_view::npos)
        return false;
    struct stat st {};
    // ENOTDIR means that a parent of the path is not a folder. Other failures, such as EACCES, do
    // not show that the file is gone, so the save is refused.
    return ::stat(std::string(path).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool untitled(std::string_view path) {
    return path.starts_with(kUntitledPrefix);
}

} // namespace

std::expected<std::vector<std::string>, std::string> parse_recovery_snapshot(std::string_view text) {
    if (text.size() > kSetupRecoveryCap)
        return std::unexpected(std::string(kRecoveryTooLarge));
    SnapshotReader reader;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok)
        return std::unexpected(std::string(kRecoveryInvalid) +
                               (reader.error.empty() ? std::string("not a snapshot") : reader.error));
    // A version of 2 gets this error, while 300 has already failed as invalid in the reader.
    if (reader.version != 1u)
        return std::unexpected(std::string(kRecoveryUnsupportedVersion));
    return std::move(reader.paths);
}

std::expected<std::filesystem::path, std::string> setup_recovery_dir() {
    auto base = platform::private_temp_dir();
    if (!base)
        return std::unexpected(std::move(base.error()));
    return *base / "Quillet";
}

std::expected<void, std::string> save_setup_recovery(PathBroker& broker, std::string_view snapshot) {
    auto paths = parse_recovery_snapshot(snapshot);
    if (!paths)
        return std::unexpected(std::move(paths.error()));
    // The paths are all checked before anything is written, so a refused save leaves the earlier
    // snapshot as it was.
    for (const auto& path : *paths) {
        if (untitled(path))
            continue;
        auto canonical = canonical_existing_file(path);
        if (!canonical) {
            // A dirty document whose file was deleted or moved still has its edits to hand over.
            if (file_is_missing(path))
                continue;
            return std::unexpected(std::move(canonical.error()));
        }
        auto allowed = is_path_allowed(broker, *canonical);
        if (!allowed)
            return std::unexpected(std::move(allowed.error()));
        if (!*allowed)
            return std::unexpected(std::string(kRecoveryPathNotAuthorized));
    }

    auto dir = ensure_recovery_dir();
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    const auto file = *dir / kSetupRecoveryFileName;
    const auto fresh = sibling(file, ".new");
    (void)::unlink(fresh.c_str());
    (void)::unlink(sibling(file, ".old").c_str()); // left by an interrupted save of an older build
    if (const int err = write_new_private_file(fresh, snapshot, true); err != 0)
        return std::unexpected(errno_text(err));
    // One step from the old snapshot to the new: the name a load reads always holds a whole one.
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
        // The unlink may change errno, so the rename's error is saved first.
        const int err = errno;
        (void)::unlink(fresh.c_str());
        return std::unexpected(errno_text(err));
    }
    // A rename changes the folder's entries, so the folder has to be synced for the change to
    // survive a crash. An error here is returned with the new snapshot already in place.
    if (const int err = sync_folder(*dir); err != 0)
        return std::unexpected(errno_text(err));
    return {};
}

std::expected<std::optional<std::string>, std::string> load_setup_recovery(PathBroker& broker) {
    auto dir = existing_recovery_dir();
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    if (!*dir)
        return std::optional<std::string>();
    const auto file = **dir / kSetupRecoveryFileName;
    // O_NOFOLLOW refuses a link under this name, and O_NONBLOCK keeps the open from waiting on a
    // FIFO; the type is then checked on the open descriptor.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return std::unexpected(errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string(kPathNotAFile));
    }
    if (static_cast<std::uint64_t>(st.st_size) > kSetupRecoveryCap) {
        ::close(fd);
        return std::unexpected(std::string(kRecoveryTooLarge));
    }
    CappedRead read = read_capped(fd, static_cast<std::uint64_t>(st.st_size), kSetupRecoveryCap);
    ::close(fd);
    if (read.error != 0)
        return std::unexpected(errno_text(read.error));
    // The file can grow after the fstat, so the cap is applied again to what was read.
    if (read.over_cap)
        return std::unexpected(std::string(kRecoveryTooLarge));
    if (!is_valid_utf8(read.bytes))
        return std::unexpected(std::string(kRecoveryNotUtf8));

    // The stored text gets the same frame check as on save, and no path is granted before all of
    // it has passed.
    auto paths = parse_recovery_snapshot(read.bytes);
    if (!paths)
        return std::unexpected(std::move(paths.error()));
    // The restored tabs read and save their files again without the user choosing them; a file that
    // is gone only means opening it again by hand.
    for (const auto& path : *paths)
        if (!untitled(path))
            (void)grant_existing_file(broker, path);
    return std::optional<std::string>(std::move(read.bytes));
}

std::expected<void, std::string> clear_setup_recovery() {
    auto dir = existing_recovery_dir();
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    if (!*dir)
        return {};
    const auto file = **dir / kSetupRecoveryFileName;
    // The stored snapshot goes first. Names already absent are passed over, so a repeated call
    // succeeds; another error ends the loop with the remaining names untouched.
    for (const auto& path : {file, sibling(file, ".new"), sibling(file, ".old")}) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(errno_text(errno));
    }
    return {};
}

} // namespace quillet
