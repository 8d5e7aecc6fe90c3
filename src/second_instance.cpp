/*
 * A later launch shows, deiconifies and presents the running instance's main window.
 */
#include "second_instance.h"

#include "platform/shell.h"

namespace quillet {

void on_second_instance(AppState&, const std::vector<std::string>&, const std::string&) {
    // Empty once that window is destroyed; then nothing happens.
    if (auto main = platform::window_by_label("main"))
        platform::window_present(*main);
}

} // namespace quillet
