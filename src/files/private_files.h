#pragma once
// Writing files that only this user may read: created exclusively (never over an existing file, never
// through a planted link), mode 0600, written whole.

#include <filesystem>
#include <string_view>

namespace quillet {

// Writes all of `bytes` to an open descriptor, retrying interrupted writes. On failure answers false
// with the system's error number in `err`.
bool write_all(int fd, std::string_view bytes, int& err);

// Creates `path` with O_EXCL | O_NOFOLLOW, mode 0600, and writes `bytes` into it; with `flush` the
// data reaches the disk before the answer. Answers 0, or the system's error number (EEXIST when the
// name is taken). A file that was created but could not be written whole is removed again.
int write_new_private_file(const std::filesystem::path& path, std::string_view bytes, bool flush);

// Flushes a folder, so that a rename or a new name inside it survives a crash. File systems that
// cannot flush a folder (EINVAL) count as done. Answers 0 or the system's error number.
int sync_folder(const std::filesystem::path& dir);

} // namespace quillet
