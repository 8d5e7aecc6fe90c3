/*
 * Turns one look at the clipboard into a JSON answer the page can act on. capture_clipboard goes
 * from files to picture to text and stops at the first that yields something; a clipboard read
 * error at any step ends the call. A picture passes through dib_from_image and bmp_from_dib, both
 * pure memory work, then goes to disk under a time-based name after old pictures are pruned. Files
 * and pictures leave here as keys granted by the broker, not as raw paths. The environment struct
 * supplies the clipboard, the folder and the clock, so the capture logic calls no system service
 * for these directly.
 */
#include "commands/clipboard.h"

#include <cerrno>
#include <limits>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "commands/linked_target.h"
#include "files/path_broker.h"
#include "files/private_files.h"
#include "platform/folders.h"

namespace quillet {

namespace {

// Writes low byte first, as bitmap headers require on any host. The string must already reach past
// at + 1, since nothing here grows it.
void put_u16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

// Same order over four bytes: 2835 is 0x0B13 and is stored as 13 0B 00 00.
void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k)
        out[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// The cast through unsigned char matters where char is signed: a byte of 0x80 or more would
// otherwise carry its sign into the higher bits. The caller checks the length first.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
        v |= std::uint32_t{static_cast<unsigned char>(in[at + k])} << (8 * k);
    return v;
}

std::uint16_t get_u16(std::string_view in, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                      (static_cast<unsigned char>(in[at + 1]) << 8));
}

std::string system_text(int err) {
    return std::generic_category().message(err);
}

// Writes the picture into a file of its own: created exclusively, readable only by the user, never
// through a link. A name taken already (two pictures in one nanosecond) moves to the next count.
std::expected<std::filesystem::path, std::string> write_picture(const std::filesystem::path& folder,
                                                                std::chrono::system_clock::time_point now,
                                                                std::string_view bytes) {
    // Each retry adds one nanosecond to the time and so one to the number in the name. Attempts 0
    // to 64 give 65 names; if the last is taken too, EEXIST is reported like any other error, so
    // the loop ends.
    for (int attempt = 0;; ++attempt) {
        const std::filesystem::path target =
            folder / clipboard_picture_name(now + std::chrono::nanoseconds(attempt));
        const int err = write_new_private_file(target, bytes, false);
        if (err == EEXIST && attempt < 64)
            continue;
        if (err != 0)
            return std::unexpected(system_text(err));
        return target;
    }
}

// None here means the picture cannot be expressed as a BMP, which capture_clipboard treats as no
// picture rather than as a failure.
std::optional<std::string> picture_bytes(const platform::ClipboardImage& image) {
    auto dib = dib_from_image(image);
    if (!dib)
        return std::nullopt;
    return bmp_from_dib(*dib);
}

} // namespace

nlohmann::json clipboard_content_json(const ClipboardContent& content) {
    // Member names sort "kind" first, as the page expects.
    nlohmann::json out = {{"kind", content.kind}};
    if (content.kind == "files") {
        // Present even when empty, so an answer whose files were all refused or denied still has a
        // list to read.
        out["paths"] = content.paths;
        if (!content.refused.empty())
            out["refused"] = content.refused;
        if (!content.denied.empty())
            out["denied"] = content.denied;
    } else if (content.kind == "image")
        out["path"] = content.path;
    else if (content.kind == "text")
        out["text"] = content.text;
    return out;
}

std::optional<std::string> dib_from_image(const platform::ClipboardImage& image) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    // The exact size match keeps the pixel loops below inside the buffer. The upper bound is there
    // because the header's width and height are signed 32-bit fields.
    if (w == 0 || h == 0 || image.rgba.size() != w * h * 4 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return std::nullopt;
    bool opaque = true;
    // Looks at each fourth byte, the alpha, and stops at the first that is not 255. A single
    // translucent pixel therefore switches the whole picture to 32 bits.
    for (std::size_t i = 3; i < image.rgba.size() && opaque; i += 4)
        opaque = image.rgba[i] == 255;
    const std::uint64_t bytes_per_pixel = opaque ? 3 : 4;
    // Rows are padded to a multiple of four bytes. A width of 3 at 24 bits gives 9 bytes, rounded
    // up to 12; with 2 rows the size is 40 + 24 = 64.
    const std::uint64_t row = (w * bytes_per_pixel + 3) / 4 * 4;
    const std::uint64_t size = 40 + row * h;
    // The file's size, 14 bytes more, must fit its 32-bit field.
    if (size + 14 > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    // The zero fill is relied on: row padding and the last two header fields, the colour counts at
    // 32 and 36, are not written below. bmp_from_dib reads the zero at 32 as no palette.
    std::string dib(static_cast<std::size_t>(size), '\0');
    put_u32(dib, 0, 40);                            // biSize
    put_u32(dib, 4, static_cast<std::uint32_t>(w)); // biWidth
    put_u32(dib, 8, static_cast<std::uint32_t>(h)); // biHeight: positive, rows from the bottom
    put_u16(dib, 12, 1);                            // biPlanes
    put_u16(dib, 14, static_cast<std::uint16_t>(8 * bytes_per_pixel)); // biBitCount
    put_u32(dib, 16, 0);                                               // biCompression: BI_RGB
    put_u32(dib, 20, static_cast<std::uint32_t>(row * h));             // biSizeImage
    put_u32(dib, 24, 2835);                                            // 72 dpi
    put_u32(dib, 28, 2835);
    for (std::uint64_t y = 0; y < h; ++y) {
        // Output row 0 takes the last source row, because a positive height means the bitmap is
        // stored from the bottom up.
        const std::uint8_t* src = image.rgba.data() + (h - 1 - y) * w * 4;
        char* dst = dib.data() + 40 + y * row;
        // The source is R, G, B, A and the bitmap wants B, G, R, then alpha when kept. dst starts
        // afresh from y * row for each row, which skips the padding.
        for (std::uint64_t x = 0; x < w; ++x, src += 4) {
            *dst++ = static_cast<char>(src[2]);
            *dst++ = static_cast<char>(src[1]);
            *dst++ = static_cast<char>(src[0]);
            if (!opaque)
                *dst++ = static_cast<char>(src[3]);
        }
    }
    return dib;
}

std::optional<std::string> bmp_from_dib(std::string_view dib) {
    const std::uint64_t n = dib.size();
    // Must come before the field reads, which reach up to byte 35.
    if (n < 40)
        return std::nullopt;
    const std::uint32_t header = get_u32(dib, 0);
    if (header < 40 || header > n)
        return std::nullopt;
    const std::uint16_t bit_count = get_u16(dib, 14);
    const std::uint32_t compression = get_u32(dib, 16);
    const std::uint32_t colours_used = get_u32(dib, 32);
    const std::uint64_t masks = compression == 3 ? 12 : compression == 6 ? 16 : 0;
    // Counts palette entries of four bytes each. A stated count wins; a zero count means the full
    // table at 8 bits or fewer, so 4 bits gives 16 entries or 64 bytes, and no table above that.
    std::uint64_t palette = 0;
    if (colours_used != 0 || bit_count > 8)
        palette = colours_used;
    else
        palette = std::uint64_t{1} << bit_count;
    // Where the pixels start, counted from the beginning of the file. For a bitmap from
    // dib_from_image this is 14 + 40 + 0 + 0 = 54.
    const std::uint64_t offset = 14 + std::uint64_t{header} + masks + 4 * palette;
    if (offset > n + 14 || n + 14 > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    // Bytes 6 to 9 are reserved and stay zero from this fill.
    std::string bmp(14, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    put_u32(bmp, 2, static_cast<std::uint32_t>(n + 14));
    put_u32(bmp, 10, static_cast<std::uint32_t>(offset));
    bmp.append(dib);
    return bmp;
}

std::string clipboard_picture_name(std::chrono::system_clock::time_point now) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    return "clipboard-" + std::to_string(ns > 0 ? ns : 0) + ".bmp";
}

// Goes by age alone, not by name: anything in the folder that is not a directory is removed once
// old enough. An entry exactly at the cutoff stays.
void prune_clipboard_folder(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
    const auto cutoff = now - kClipboardPictureLifetime;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    // Borrowed from dir and closed by closedir, so it must not be closed separately. Working
    // relative to it keeps the checks and deletions in the folder that was opened.
    const int dfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Without following links, a link is judged by its own age and removed itself, leaving its
        // target alone.
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (written < cutoff)
            ::unlinkat(dfd, entry->d_name, 0);
    }
    ::closedir(dir);
}

ClipboardImportEnv system_clipboard_import() {
    // The folder is a function, so it is created when a picture is about to be written, not when
    // files or text are read.
    return ClipboardImportEnv{platform::system_clipboard(),
                              []() -> std::expected<std::filesystem::path, std::string> {
                                  auto base = platform::private_temp_dir();
                                  if (!base)
                                      return std::unexpected(std::move(base.error()));
                                  const std::filesystem::path folder = *base / kClipboardFolderName;
                                  if (auto made = platform::create_private_dirs(folder); !made)
                                      return std::unexpected(std::move(made.error()));
                                  // Only a real folder of our own is written into.
                                  struct stat st {};
                                  // lstat rather than stat: a link placed under this name shows up
                                  // as a link and fails the directory test below, even if it
                                  // points to a folder.
                                  if (::lstat(folder.c_str(), &st) != 0)
                                      return std::unexpected(system_text(errno));
                                  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
                                      return std::unexpected(
                                          std::string("the clipboard folder is not a folder of this user"));
                                  return folder;
                              },
                              [] { return std::chrono::system_clock::now(); }};
}

std::expected<ClipboardContent, std::string> capture_clipboard(const ClipboardImportEnv& env,
                                                               PathBroker& broker) {
    // 1. Copied files; the ones the broker refuses (folders, vanished files) are left out, and those a
    // link could not open are denied.
    auto files = env.clipboard.file_paths();
    if (!files)
        return std::unexpected(std::move(files.error()));
    ClipboardContent content;
    for (const auto& path : *files) {
        // Errors other than the two listed below drop the path without a trace in the answer, as
        // does a failed grant.
        auto target = linked_document_target(path);
        if (!target) {
            if (target.error() == kPathNotUtf8)
                content.refused.push_back(utf8_replace_invalid(path));
            else if (target.error() == kLinkedNotADocument)
                content.denied.push_back(utf8_replace_invalid(path));
            continue;
        }
        if (auto key = grant_path(broker, *target))
            content.paths.push_back(std::move(*key));
    }
    // If every copied file was dropped silently, or there were none, the search goes on to the
    // picture and the text.
    if (!content.paths.empty() || !content.refused.empty() || !content.denied.empty()) {
        content.kind = "files";
        return content;
    }

    // 2. A picture, written as a BMP file of its own.
    auto image = env.clipboard.image();
    if (!image)
        return std::unexpected(std::move(image.error()));
    if (*image) {
        // A picture that cannot be converted, or whose file is not granted, falls through to the
        // text. Trouble with the folder or the writing fails the whole call instead.
        if (auto bytes = picture_bytes(**image)) {
            auto folder = env.picture_folder();
            if (!folder)
                return std::unexpected(std::move(folder.error()));
            // One reading of the clock serves both the pruning and the new file's name.
            const auto now = env.now();
            prune_clipboard_folder(*folder, now);
            auto written = write_picture(*folder, now, *bytes);
            if (!written)
                return std::unexpected(std::move(written.error()));
            if (auto key = grant_existing_file(broker, written->string())) {
                content.kind = "image";
                content.path = std::move(*key);
                return content;
            }
        }
    }

    // 3. Text, up to its first NUL.
    auto text = env.clipboard.text();
    if (!text)
        return std::unexpected(std::move(text.error()));
    if (*text) {
        std::string value = std::move(**text);
        // Text that begins with a NUL becomes empty here and is answered as kind "empty".
        if (const auto nul = value.find('\0'); nul != std::string::npos)
            value.resize(nul);
        if (!value.empty()) {
            content.kind = "text";
            content.text = std::move(value);
            return content;
        }
    }
    return content;
}

std::expected<nlohmann::json, CommandError> read_clipboard_content(const ClipboardImportEnv& env,
                                                                   PathBroker& broker) {
    auto content = capture_clipboard(env, broker);
    if (!content)
        return std::unexpected(CommandError{CommandErrorKind::clipboard, std::move(content.error())});
    return clipboard_content_json(*content);
}

std::expected<nlohmann::json, CommandError> read_clipboard_content(PathBroker& broker) {
    return read_clipboard_content(system_clipboard_import(), broker);
}

} // namespace quillet
