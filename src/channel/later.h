#pragma once
// An answer that comes after a command's body has returned: a dialog answers when its user does. The
// body runs on the main thread, starts the work and returns at once, so no thread waits meanwhile.

#include <functional>
#include <utility>

namespace quillet {

// `R` is what the body would have answered at once. The command table runs `start` straight after
// the body, giving it the function that answers the call; that function is called once, on the main
// thread.
template <class R>
struct Later {
    using result_type = R;
    std::move_only_function<void(std::function<void(R)>)> start;
};

} // namespace quillet
