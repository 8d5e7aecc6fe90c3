/*
 * Checks which folders the platform code names for data and state, the mode of the private folders
 * it creates, and when it refuses the runtime folder for temporary files. Each test builds its own
 * TempEnv, whose folders are the expected answers.
 */
#include "platform/folders.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using quillet::test::TempEnv;

TEST(Folders, FollowXdgVariablesAndFallBackUnderHome) {
    TempEnv env;
    EXPECT_EQ(quillet::platform::roaming_data_dir(), env.data_home());
    EXPECT_EQ(quillet::platform::local_data_dir(), env.state_home());
    unsetenv("XDG_DATA_HOME");
    // A relative value counts as unset, so this lookup falls back under home just like the one
    // whose variable is gone.
    setenv("XDG_STATE_HOME", "relative/not/allowed", 1);
    EXPECT_EQ(quillet::platform::roaming_data_dir(), env.root() / "home" / ".local/share");
    EXPECT_EQ(quillet::platform::local_data_dir(), env.root() / "home" / ".local/state");
}

TEST(Folders, CreatesPrivateFoldersWithMode0700) {
    TempEnv env;
    const auto dir = env.work() / "a" / "b" / "c";
    ASSERT_TRUE(quillet::platform::create_private_dirs(dir));
    struct stat st {};
    ASSERT_EQ(stat((env.work() / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Folders, PrivateTempDirRefusesSharedRuntimeDir) {
    TempEnv env;
    auto ok = quillet::platform::private_temp_dir();
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, env.runtime_dir());
    // Once others can read the runtime folder, the next call must answer another one.
    chmod(env.runtime_dir().c_str(), 0755);
    auto fallback = quillet::platform::private_temp_dir();
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_NE(*fallback, env.runtime_dir());
    EXPECT_EQ(fallback->filename().string().rfind("quillet-", 0), 0u);
}
