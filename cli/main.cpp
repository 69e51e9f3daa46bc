// greyloom-cli: the mapping, the picture conversion and the writer without the window.

#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "picture/parallel.hpp"

int main(int argc, char** argv) {
    using namespace greyloom::cli;
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Options options;
    try {
        options = parseOptions(args);
    } catch (const UsageError& e) {
        printError(e.what());
        return kExitUsage;
    }
    if (options.jobs != 0) greyloom::setThreadLimit(options.jobs);
    switch (options.command) {
        case Command::Help:
            return printHelp(options);
        case Command::Lut:
            return runLut(options);
        case Command::Apply:
            return runApply(options);
        case Command::Info:
            return runInfo(options);
        case Command::Histogram:
            return runHistogram(options);
    }
    return kExitUsage;
}
