// Saves one file over and over, alternating between two contents, until it is killed. The crash-safety
// script kills it at random moments and checks that the file always holds one content whole.
// Usage: quillet-save-loop TARGET
//        quillet-save-loop --recover TARGET   (settles what a killed save left, as the next open does,
//                                              and prints what it found)
#include <cstdio>
#include <cstring>
#include <string>

#include "documents/save.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--recover") == 0) {
        const auto found = quillet::recover_interrupted_saves(argv[2]);
        std::printf("%s\n", std::string(quillet::save_recovery_name(found.outcome)).c_str());
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TARGET | --recover TARGET\n", argv[0]);
        return 2;
    }
    // Two contents of different lengths, so that a mix or a cut is always visible.
    const std::string a(300'000, 'a');
    const std::string b(1'100'000, 'b');
    for (unsigned long i = 0;; ++i) {
        auto r = quillet::save_atomically(argv[1], i % 2 == 0 ? b : a);
        if (!r) {
            std::fprintf(stderr, "save failed: %s\n", r.error().c_str());
            return 1;
        }
        if (i == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
