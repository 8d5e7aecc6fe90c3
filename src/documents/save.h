#pragma once
// Saving a document without ever writing into it: the new bytes go to a temporary file beside the
// target, are flushed to disk and then renamed over it, so the target holds either its whole old or its
// whole new content at every moment. A backup copy of the old file sits beside it while the save runs.
// A file with more than one hard link is the exception: a rename would give the saved name a new file
// and leave the other names on the old one, so its bytes are written into it, but only once both the
// backup of the old bytes and the temporary file of the new ones are whole on disk. A save cut short
// there (the process killed) leaves a target that may be part new, part old, with both whole copies
// beside it: the next save or open of that file finds them and puts one content back whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

class PieceStream;

// The steps of a save, in order, for injecting failures in tests.
enum class SaveStep {
    copy_backup,   // the old file copied to ".<name>.ql-bak-<pid>"
    create_temp,   // ".<name>.ql-tmp-<pid>" created exclusively, mode 0600
    write_temp,    // the bytes written, then the old file's mode and owner applied
    flush_temp,    // fsync of the temporary file
    rename_temp,   // the temporary file renamed over the target
    write_linked,  // a target with further hard links: the bytes written into it
    progress,      // between two pieces of a copy into a side file or a linked target
    remove_backup, // the save has happened: the backup is removed (a failure here is ignored)
    remove_temp,   // a linked target written: its temporary file is removed (a failure here is ignored)
};

// Called before each step; a non-zero answer is an errno that the step then fails with.
using SaveFaultHook = std::function<int(SaveStep)>;

// Writes a save's new bytes into its temporary file, from its start, with the hook's `progress` asked
// between two pieces: answers how many bytes it wrote, or why it could not.
using SaveWriter =
    std::function<std::expected<std::uint64_t, std::string>(int fd, const SaveFaultHook& fault)>;

// The writer of bytes at hand.
SaveWriter bytes_writer(std::string_view bytes);
// The writer of a content that comes in pieces while the save runs (the page still encoding it): each
// piece is written as it comes and sent on to the disk at once, so that the flush at the end has little
// left to wait for. More than `cap` bytes in all fail with `too_large`, as does the stream's own
// failure (the page gave up, or stopped) with its text; either way the target is left as it was. The
// stream must outlive the writer.
SaveWriter pieces_writer(PieceStream& pieces, std::uint64_t cap, std::string too_large);

// The side-file name for a target's file name: "." + name + infix + process id.
std::string save_side_file_name(std::string_view file_name, std::string_view infix);
inline constexpr std::string_view kTempInfix = ".ql-tmp-";
inline constexpr std::string_view kBackupInfix = ".ql-bak-";

// What was found beside a file of a save that a process now gone did not finish, and what was done.
enum class SaveRecoveryOutcome {
    none,         // nothing the user need hear of (no such save, or one that left the file whole)
    not_reached,  // the save had not reached the file: it holds what it held before that save
    finished,     // the save had written the file whole: it holds what that save wrote
    restored_new, // the file was cut part-way through; what that save was writing is back in it whole
    restored_old, // the file was cut part-way through; what it held before that save is back in it whole
    backup_kept,  // the file is not one of the save's two contents (or is gone): the backup, the one
                  // whole copy of what it held before, is kept beside it under `backup_name`
};

struct SaveRecovery {
    SaveRecoveryOutcome outcome = SaveRecoveryOutcome::none;
    std::string backup_name; // the kept backup's file name, for backup_kept
};

// The outcome's name as the page receives it: "not_reached", "finished", "restored_new",
// "restored_old" or "backup_kept" ("none" for none).
std::string_view save_recovery_name(SaveRecoveryOutcome outcome);

// Looks beside `target` for the side files of its saves in processes that are gone, settles them as
// above and removes every one of them but a backup that is the one whole copy of the file's content.
// Side files of a save that may still be running (its process lives, or it holds them locked, as
// every save does until it has removed them) are left alone, and so is anything not a regular file
// of ours named exactly so. Takes the target's save lock, so no save of this process interleaves.
SaveRecovery recover_interrupted_saves(const std::filesystem::path& target);

// Writes `bytes` to `target` atomically. Saves of one path run one at a time (a second waits for the
// first). Only regular files are replaced: a target that is a link, folder or device is refused.
// Side files are created exclusively and never followed, and held locked while the save runs; a stale
// one left by a crashed save of an earlier process with the same id is removed first. What saves in
// processes now gone left beside the target is settled first, as by recover_interrupted_saves (its
// finding in `recovered` when given). On failure the target is as it was and no side file is left
// behind, except the backup when the old file had to be restored from it (or, for a file with further
// hard links, when the write into it failed). The error is "path has no file name" or the system's
// description of the failed operation.
std::expected<void, std::string> save_atomically(const std::filesystem::path& target, std::string_view bytes);
std::expected<void, std::string> save_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 const SaveFaultHook& fault,
                                                 SaveRecovery* recovered = nullptr);
// The same, with the new bytes from `write` (a file with further hard links gets them from the
// temporary file once that is whole).
std::expected<void, std::string> save_atomically_from(const std::filesystem::path& target,
                                                      const SaveWriter& write,
                                                      const SaveFaultHook& fault = {},
                                                      SaveRecovery* recovered = nullptr);

// The folder with `file_name` appended as its last component.
std::filesystem::path join_file_name(const std::filesystem::path& folder, std::string_view file_name);

} // namespace quillet
