/*
 * Tests that read_upload_body takes a stream of up to the cap in full, refuses a longer one with
 * an error naming the cap, and stops reading soon after passing it.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/shell_internal.h"

using quillet::platform::shell_detail::read_upload_body;

namespace {

// The caller owns the stream and must unref it. The stream holds its own reference to the bytes,
// so the local one can go.
GInputStream* stream_of(const std::string& bytes) {
    GBytes* b = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* s = g_memory_input_stream_new_from_bytes(b);
    g_bytes_unref(b);
    return s;
}

} // namespace

TEST(UploadBody, ABodyUpToTheCapIsTakenWholeAndALargerOneIsRefused) {
    struct Case {
        std::size_t size;
        std::uint64_t cap;
        bool taken;
    };
    // Around the cap, and across the reader's chunk size.
    const Case cases[] = {{0, 16, true},          {16, 16, true},         {17, 16, false},
                          {(1u << 20) + 5, (1u << 20) + 5, true}, {(1u << 20) + 6, (1u << 20) + 5, false},
                          {3u << 20, 1u << 20, false}};
    for (const auto& c : cases) {
        const std::string bytes(c.size, 'x');
        GInputStream* s = stream_of(bytes);
        auto body = read_upload_body(s, c.cap);
        EXPECT_EQ(body.has_value(), c.taken) << c.size << " over " << c.cap;
        if (body) {
            EXPECT_EQ(*body, bytes);
        } else {
            EXPECT_NE(body.error().find("larger than the " + std::to_string(c.cap) + " bytes"), std::string::npos)
                << body.error();
            // Never read far past the cap: what is left unread stays in the stream.
            char rest[1];
            const gssize more = g_input_stream_read(s, rest, 1, nullptr, nullptr);
            // At most cap + 1 bytes may be consumed: 17 bytes over a cap of 16 leave nothing,
            // while 3 MiB over 1 MiB must leave some.
            EXPECT_EQ(more > 0, c.size > c.cap + 1) << c.size;
        }
        g_object_unref(s);
    }
}
