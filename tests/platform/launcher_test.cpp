#include "platform/launcher.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_env.h"
#include "support/test_bus.h"

namespace fs = std::filesystem;
using quillet::platform::has_desktop_category;
using quillet::test::read_file;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A program that notes the arguments it was started with in `<name>.args` beside itself.
fs::path recorder(const fs::path& folder, const std::string& name) {
    const fs::path script = folder / (name + ".sh");
    write_file(script, "#!/bin/sh\nout=\"$(dirname \"$0\")/" + name +
                           ".args\"\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > \"$out.part\" && mv "
                           "\"$out.part\" \"$out\"\n");
    chmod(script.c_str(), 0700);
    return script;
}

void desktop_entry(const fs::path& apps, const std::string& name, const fs::path& exec,
                   const std::string& types, const std::string& categories) {
    write_file(apps / (name + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + name +
                                               "\nExec=" + exec.string() + " %f\nMimeType=" + types +
                                               "\nCategories=" + categories + "\n");
}

std::optional<std::string> wait_for_file(const fs::path& p) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(p))
            return read_file(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

} // namespace

TEST(DesktopCategories, NamesOnlyWholeEntries) {
    struct Case {
        const char* categories;
        bool raster;
    };
    const Case cases[] = {
        {"Graphics;2DGraphics;RasterGraphics;", true},
        {"RasterGraphics", true},
        {"Graphics;Viewer;", false},
        {"Graphics;VectorGraphics;", false},
        {"Graphics;RasterGraphicsEditor;", false},
        {"rastergraphics;", false},
        {";;", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_desktop_category(c.categories, "RasterGraphics"), c.raster) << c.categories;
}

// The desktop's own registry through GIO, kept to the test's folders: programs registered for PNG are
// a default viewer, a drawing program for vectors and a paint program; for WebP only the viewer.
TEST(PaintProgram, FirstRasterGraphicsProgramForTheTypeGetsTheFileAsItsOneArgument) {
    TempEnv env;
    quillet::test::TestBus bus{env.work() / "bus"};
    ASSERT_FALSE(bus.address().empty());
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The system's folders hold only the shared MIME database, which names the image's type; none of
    // the system's own programs is seen.
    const fs::path system_data = env.root() / "system-data";
    fs::create_directories(system_data);
    fs::create_directory_symlink("/usr/share/mime", system_data / "mime");
    const ScopedEnv system_dirs("XDG_DATA_DIRS", system_data.string());
    const ScopedEnv system_config("XDG_CONFIG_DIRS", (env.root() / "system-config").string());
    const fs::path bin = env.work() / "bin";
    const fs::path apps = env.data_home() / "applications";
    desktop_entry(apps, "viewer", recorder(bin, "viewer"), "image/png;image/webp;", "Graphics;Viewer;");
    desktop_entry(apps, "vector", recorder(bin, "vector"), "image/png;", "Graphics;VectorGraphics;");
    desktop_entry(apps, "painter", recorder(bin, "painter"), "image/png;",
                  "Graphics;2DGraphics;RasterGraphics;");
    // What the desktop's database tool would index from the entries.
    write_file(
        apps / "mimeinfo.cache",
        "[MIME "
        "Cache]\nimage/png=viewer.desktop;vector.desktop;painter.desktop;\nimage/webp=viewer.desktop;\n");
    write_file(env.root() / "config" / "mimeapps.list",
               "[Default Applications]\nimage/png=viewer.desktop\nimage/webp=viewer.desktop\n");
    const fs::path image = env.work() / "my shot; x.png";
    write_file(image, "x");

    const auto& launcher = quillet::platform::desktop_launcher();
    const auto none = launcher.open_in_paint_program(env.work() / "photo.webp");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no paint program is registered for image/webp");

    const auto started = launcher.open_in_paint_program(image);
    ASSERT_TRUE(started) << started.error();
    const auto args = wait_for_file(bin / "painter.args");
    ASSERT_TRUE(args) << "the paint program did not start";
    EXPECT_EQ(*args, "1\n" + image.string() + "\n");
    EXPECT_FALSE(fs::exists(bin / "viewer.args"));
    EXPECT_FALSE(fs::exists(bin / "vector.args"));
}
