#pragma once
// Saving a document without ever writing into it: the new bytes go to a temporary file beside the
// target, are flushed to disk and then renamed over it, so the target holds either its whole old or its
// whole new content at every moment. A backup copy of the old file sits beside it while the save runs.
// A file with more than one hard link is the exception: a rename would give the saved name a new file
// and leave the other names on the old one, so its bytes are written into it once the backup is on disk.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// The steps of a save, in order, for injecting failures in tests.
enum class SaveStep {
    copy_backup,  // the old file copied to ".<name>.ql-bak-<pid>"
    create_temp,  // ".<name>.ql-tmp-<pid>" created exclusively, mode 0600
    write_temp,   // the bytes written, then the old file's mode and owner applied
    flush_temp,   // fsync of the temporary file, then its close
    rename_temp,  // the temporary file renamed over the target
    write_linked, // a target with further hard links: the backup flushed, the bytes written into it
};

// Called before each step; a non-zero answer is an errno that the step then fails with.
using SaveFaultHook = std::function<int(SaveStep)>;

// The side-file name for a target's file name: "." + name + infix + process id.
std::string save_side_file_name(std::string_view file_name, std::string_view infix);
inline constexpr std::string_view kTempInfix = ".ql-tmp-";
inline constexpr std::string_view kBackupInfix = ".ql-bak-";

// Writes `bytes` to `target` atomically. Saves of one path run one at a time (a second waits for the
// first). Only regular files are replaced: a target that is a link, folder or device is refused.
// Side files are created exclusively and never followed; a stale one left by a crashed save of an
// earlier process with the same id is removed first. The side files of this target that a save in a
// process now gone left behind (the id is not alive, or it started after the file was written) are
// removed too: the temporary ones first, the backups once the save has succeeded. Only regular files
// of ours named exactly so are touched, never a live process's nor one written in the last minute.
// On failure the target is as it was and no side file is left behind, except the backup when the old
// file had to be restored from it (or, for a file with further hard links, when the write into it
// failed or was cut short). The error is "path has no file name" or the system's description of the
// failed operation.
std::expected<void, std::string> save_atomically(const std::filesystem::path& target, std::string_view bytes);
std::expected<void, std::string> save_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 const SaveFaultHook& fault);

// The folder with `file_name` appended as its last component.
std::filesystem::path join_file_name(const std::filesystem::path& folder, std::string_view file_name);

} // namespace quillet
