// greyloom-cli: the mapping, the picture conversion and the writer without the window.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/convert.hpp"
#include "cli/options.hpp"
#include "cli/output.hpp"
#include "picture/parallel.hpp"

int main(int argc, char** argv) {
    using namespace greyloom::cli;
    // A setting that is not a number would otherwise be ignored without a word.
    if (const char* threads = std::getenv("GREYLOOM_THREADS");
        threads != nullptr && !greyloom::parseThreadCount(threads)) {
        printError(std::string("GREYLOOM_THREADS=\"") + threads +
                   "\" is not a whole number of threads of at least 1; it is ignored");
    }
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Options options;
    try {
        options = parseOptions(args);
    } catch (const UsageError& e) {
        printError(e.what());
        return kExitUsage;
    }
    if (!loadTables(options)) return kExitFileError;
    if (options.jobs != 0) greyloom::setThreadLimit(options.jobs);
    switch (options.command) {
        case Command::Help:
            return printHelp(options);
        case Command::Version:
            return printOut("greyloom-cli " GREYLOOM_VERSION "\n") ? kExitOk : kExitFileError;
        case Command::Lut:
            return runLut(options);
        case Command::Apply:
            return runApply(options);
        case Command::Info:
            return runInfo(options);
        case Command::Histogram:
            return runHistogram(options);
        case Command::MergeHistograms:
            return runMergeHistograms(options);
        case Command::Auto:
            return runAuto(options);
        case Command::Profile:
            return runProfile(options);
    }
    return kExitUsage;
}
