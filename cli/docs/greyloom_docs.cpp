// Writes what the build makes of greyloom-cli's table of options: the bash and fish completions
// and the man page's OPTIONS section.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/option_table.hpp"

int main(int argc, char** argv) {
    using namespace greyloom::cli;
    const std::string_view what = argc == 2 ? argv[1] : "";
    std::string text;
    if (what == "bash") {
        text = bashCompletion();
    } else if (what == "fish") {
        text = fishCompletion();
    } else if (what == "man-options") {
        text = manOptions();
    } else {
        std::fputs("usage: greyloom-docs bash|fish|man-options\n", stderr);
        return 2;
    }
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
