#pragma once
// Every option of greyloom-cli, declared once: its spellings, the commands that take it, what its
// value is and the words it may be, and what it does. The parser, the help, the man page's
// OPTIONS section and the shell completions are all made from this table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/transfer.hpp"

namespace greyloom::cli {

enum CommandBit : unsigned {
    kLut = 1u,
    kApply = 2u,
    kInfo = 4u,
    kHistogram = 8u,
    kMergeCommand = 16u,
    kAutoCommand = 32u,
    kProfile = 64u,
};

// What an option's value is, as the completions offer it.
enum class ValueKind : std::uint8_t { None, Number, Size, File, Folder, Words, Text };

struct OptionSpec {
    std::string_view name;
    std::string_view alias;  // a short spelling, or empty
    ValueKind kind;
    std::string_view metavar;  // the value's name in the help ("M", "FILE"); empty: none
    unsigned commands;         // CommandBit set
    std::string_view summary;  // one line: the help's option list, fish's description
    // The man page's paragraph, plain text; empty: the summary.
    std::string_view description = {};
};

// Positions in optionTable(), and of their values in the parser.
enum Slot : std::size_t {
    kMode,
    kB,
    kC,
    kFormat,
    kOutput,
    kBake,
    kMaxMemory,
    kJobs,
    kOutDir,
    kExt,
    kOverwrite,
    kAuto,
    kSkipExisting,
    kFilesFrom,
    kNull,
    kRange,
    kLutFile,
    kSettings,
    kSaveSettings,
    kColors,
    kPage,
    kAllPages,
    kKeepFolders,
    kQuiet,
    kStretch,
    kAutoStretch,
    kSpan,
    kMerge,
    kHistogramFile,
    kRoi,
    kSaturation,
    kWindow,
    kSlotCount
};

const std::array<OptionSpec, kSlotCount>& optionTable();

// --b and --c by the names of what they set, each allowed in the modes where it means that.
struct ParameterName {
    std::string_view name;
    Slot slot;
    std::array<Mode, 4> modes;  // repeated to fill
    std::string_view modesText;
};
std::span<const ParameterName> parameterNames();

struct CommandSpec {
    std::string_view word;
    unsigned bit;
    std::string_view summary;
};
std::span<const CommandSpec> commandTable();

// The words an option's value may be for `command` (a CommandBit): the modes, the colour tables,
// the range words, the formats that command takes; empty when any value goes.
std::vector<std::string> valueWords(Slot slot, unsigned command);

// The completions and the man page's section, made from the table.
std::string bashCompletion();
std::string fishCompletion();
std::string manOptions();
// "  --mode M        the transfer function..." for each option of `command`.
std::string optionSummaries(unsigned command);

}  // namespace greyloom::cli
