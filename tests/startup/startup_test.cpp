/*
 * Checks the decisions made at startup from plain values: which arguments become queued paths,
 * whether a profile variable can be used, whether a setup restore was asked for, and what the
 * window settings and content security policy contain. Each test passes literals to one function
 * and compares the result, so no window or process is started and the tests share no state.
 */
#include "startup/run.h"
#include "state/app_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quillet::launch_paths;
using quillet::profile_variable_usable;
using quillet::setup_restore_requested;

TEST(Startup, LaunchPathsKeepEmptyAndNonOptionArguments) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> queued;
    };
    // Only the first character decides: a lone "-" is dropped like any option, while " -x" begins
    // with a space and is kept untrimmed. The program path is never queued.
    const std::vector<Case> cases = {
        {{"quillet"}, {}},
        {{"quillet", "a.md", "b.txt"}, {"a.md", "b.txt"}},
        {{"quillet", ""}, {""}},
        {{"quillet", "-", "-x", "--prepare-setup", "--restore-setup", "c.md"}, {"c.md"}},
        {{"quillet", "\xff\xfe.md"}, {"\xff\xfe.md"}}, // not UTF-8, but does not begin with "-"
        {{"quillet", " -x"}, {" -x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launch_paths(c.args), c.queued);
}

TEST(Startup, ProfileVariableIsKeptOnlyWhenSetValidAndNotBlank) {
    struct Case {
        const char* value;
        bool usable;
    };
    // Blank means Unicode white space, not just ASCII. The folder need not exist, and spaces
    // around other text do no harm.
    const Case cases[] = {
        {nullptr, false},
        {"", false},
        {"   ", false},
        {"\t\n", false},
        {"\xe3\x80\x80\xc2\xa0", false}, // ideographic space and no-break space
        {"/no/such/folder", true},
        {" x ", true},
        {"\xff", false}, // not valid UTF-8
        {"/ok/\xc3\xa9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profile_variable_usable(c.value), c.usable) << (c.value ? c.value : "(unset)");
}

TEST(Startup, SetupRestoreNeedsTheExactArgument) {
    EXPECT_TRUE(setup_restore_requested({"quillet", "a.md", "--restore-setup"}));
    // This differs from the hand-over of a later launch, where the first argument is skipped.
    EXPECT_TRUE(setup_restore_requested({"--restore-setup"})); // the program path counts too
    EXPECT_FALSE(setup_restore_requested({"quillet", "--restore-setup=1"}));
    EXPECT_FALSE(setup_restore_requested({"quillet", "--Restore-Setup"}));
    EXPECT_FALSE(setup_restore_requested({"quillet", " --restore-setup"}));
}

TEST(AppConfig, MainWindowIsHiddenFramelessAndCentred) {
    const auto c = quillet::app_config();
    // Must stop the test on failure, because windows[0] is read next.
    ASSERT_EQ(c.shell.windows.size(), 1u);
    const auto& w = c.shell.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Quillet");
    EXPECT_EQ(w.width, 1100);
    EXPECT_EQ(w.height, 750);
    EXPECT_EQ(w.min_width, 360);
    EXPECT_EQ(w.min_height, 420);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.centered);
    EXPECT_TRUE(w.drag_drop);
    // The comparison covers order as well as content, so adding, removing or moving a service
    // means changing this list. at() throws if the window has no entry.
    EXPECT_EQ(c.shell.permissions.services_by_window.at("print-preview"),
              (std::vector<std::string>{"event.listen", "event.unlisten", "window.show", "window.focus",
                                        "window.close", "window.destroy"}));
    EXPECT_EQ(c.shell.permissions.services_by_window.count("other"), 0u);
}

TEST(AppConfig, ContentSecurityPolicyKeepsPlainHttpOutOfScripts) {
    const std::string csp = quillet::content_security_policy();
    // The prefix runs through the end of script-src, so any source added there, such as http:,
    // fails the test.
    EXPECT_EQ(
        csp.rfind(
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' 'wasm-unsafe-eval' https:; ",
            0),
        0u)
        << csp;
    // Plain http: is allowed for connections, though not for scripts.
    EXPECT_NE(csp.find("connect-src 'self' ipc: quillet-stream: quillet-upload: http: https: ws: wss:"),
              std::string::npos);
    EXPECT_NE(csp.find("worker-src 'self' blob:"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_FALSE(csp.ends_with(";") || csp.ends_with(" ")); // no trailing separator
}
