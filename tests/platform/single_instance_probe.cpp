// A later launch for the single-instance tests: registers under the application id given first, with the
// rest as its arguments, and prints the role it ended up with.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/shell.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::vector<std::string> args{"quillet"};
    for (int i = 2; i < argc; ++i)
        args.emplace_back(argv[i]);
    quillet::platform::Shell* shell = quillet::platform::shell_create(argv[1], args);
    const auto role = quillet::platform::shell_register_single_instance(shell);
    quillet::platform::shell_destroy(shell);
    std::puts(role == quillet::platform::InstanceRole::primary       ? "primary"
              : role == quillet::platform::InstanceRole::handed_over ? "handed_over"
                                                                     : "unreachable");
    return 0;
}
