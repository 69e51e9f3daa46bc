/*
 * Turns the argument list of greyloom-cli into one checked Options value, and builds the help
 * text. parseOptions finds the command word, files each option's text under its Slot in an array,
 * and only then reads that array slot by slot, so rules between options do not depend on the order
 * they were typed in. The option table decides which spellings a command accepts and whether a
 * value follows; the words and numbers are checked here or by the parse functions called from
 * here. Bad input leaves as a UsageError whose message names the option and quotes the text.
 * helpText combines the fixed usage texts with summaries from the same option table and a mode
 * table made from the presets.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/option_table.hpp"
#include "io/readers/picture_formats.hpp"
#include "mapping/presets.hpp"
#include "mapping/stretch.hpp"
#include "picture/display_name.hpp"
#include "picture/parallel.hpp"

namespace greyloom::cli {
namespace {

// Bound while this file's statics are initialised, so parseOptions must not be called from another
// file's static initialiser, which could run earlier.
const auto& kOptions = optionTable();

// The extensions --ext can give an output: the formats the writers make.
constexpr std::array<std::string_view, 2> kOutputExtensions{"bmp", "png"};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Gives the short spelling where an option has one and the full name otherwise, in table order, to
// keep the "unknown option" message compact. A command that no option lists yields "none", so the
// message never ends in an empty list.
std::string optionList(unsigned command) {
    std::string list;
    for (const OptionSpec& o : kOptions) {
        if ((o.commands & command) == 0) continue;
        if (!list.empty()) list += ", ";
        list += o.alias.empty() ? o.name : o.alias;
    }
    return list.empty() ? "none" : list;
}

// The edit distance of two words (insertions, deletions, substitutions, one each).
std::size_t distance(std::string_view a, std::string_view b) {
    // A single row is enough: before each pass, row[j] is the distance from the letters of `a`
    // handled so far to the first j letters of `b`. The starting row is the distance from an empty
    // word, which is j insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left is needed after row[j - 1] has been overwritten, so it is
        // carried in `diagonal`, and `above` saves the next one before row[j] changes. For "ab"
        // against "b" the row goes from 0 1 to 1 1 to 2 1, and the answer is 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The option of `command` a mistyped `name` most likely meant: within two edits, and fewer
// than a third of the name; empty when none is that near.
std::string_view nearestOption(std::string_view name, unsigned command) {
    std::string_view best;
    // An exclusive limit, and the dashes count as part of the name. "--mod" has 5 characters, so
    // the limit is 5 / 3 + 1 = 2 and one edit is accepted, which finds "--mode". A two-character
    // name such as "-x" has the limit 1, so nothing but an exact match would pass; from 6
    // characters on, two edits are accepted.
    std::size_t bestDistance = std::min<std::size_t>(3, name.size() / 3 + 1);
    const auto consider = [&](std::string_view option) {
        const std::size_t d = distance(name, option);
        // Strictly nearer, so among equally near spellings the first one considered wins: table
        // names come before the names of the positions.
        if (d < bestDistance) {
            bestDistance = d;
            best = option;
        }
    };
    for (const OptionSpec& o : kOptions)
        if ((o.commands & command) != 0) consider(o.name);
    // These names have no command set of their own; they follow the option whose slot they fill,
    // so a suggestion is never one the command would refuse.
    for (const ParameterName& p : parameterNames())
        if ((kOptions[p.slot].commands & command) != 0) consider(p.name);
    return best;
}

// Reads one position, or gives the preset when the option was not typed; the preset itself is not
// checked against the limits. Both limits are inclusive. Text that is not a whole number and a
// number out of range get the same message, which states the limits of the chosen mode.
std::int32_t checkedValue(std::optional<std::string_view> text, std::string_view option,
                          std::int32_t preset, std::int32_t low, std::int32_t high,
                          std::string_view modeName) {
    const auto allowed = [&] {
        return std::string(option) + " must be an integer from " + std::to_string(low) + " to " +
               std::to_string(high) + " in mode " + std::string(modeName);
    };
    if (!text) return preset;
    const std::optional<std::int32_t> value = parseInteger(*text);
    if (!value || *value < low || *value > high) {
        throw UsageError(allowed() + " (got " + quoted(*text) + ")");
    }
    return *value;
}

// "X0,Y0:X1,Y1" in whole numbers.
std::optional<std::array<std::int32_t, 4>> parseLine(std::string_view text) {
    // Filled as X0, Y0, X1, Y1: end e goes to places 2e and 2e + 1, so "3,4:10,20" becomes 3, 4,
    // 10, 20. Negative numbers pass, because the picture's size is not known here.
    std::array<std::int32_t, 4> v{};
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Both cuts are made at the first separator, so a surplus one stays in the last number and
    // parseInteger refuses it: "0,0:5,5:1" fails on "5:1".
    const std::array<std::string_view, 2> ends{text.substr(0, colon), text.substr(colon + 1)};
    for (std::size_t e = 0; e < 2; ++e) {
        const std::size_t comma = ends[e].find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        const auto x = parseInteger(ends[e].substr(0, comma));
        const auto y = parseInteger(ends[e].substr(comma + 1));
        if (!x || !y) return std::nullopt;
        v[2 * e] = *x;
        v[2 * e + 1] = *y;
    }
    return v;
}

// Ties a command word to its enum value, to its bit in the option table and to the file names it
// needs. Without `several`, `files` is an exact count; with it, a minimum. `fileUsage` is what the
// error messages show when the count is wrong.
struct CommandName {
    std::string_view word;
    Command command;
    unsigned bit;
    std::size_t files;  // positional arguments it needs (at least, when `several`)
    std::string_view fileUsage;
    bool several = false;
};

// A new command needs a row here to be recognised and one in kCommandHelp to have its own help.
// profile counts 2 because its line is a positional argument too, and parseOptions takes it out of
// the files again. apply's 2 holds only without --out-dir.
constexpr std::array<CommandName, 7> kCommands{{
    {"lut", Command::Lut, kLut, 0, ""},
    {"apply", Command::Apply, kApply, 2, "INPUT OUTPUT"},
    {"info", Command::Info, kInfo, 1, "INPUT...", true},
    {"histogram", Command::Histogram, kHistogram, 1, "INPUT...", true},
    {"merge-histograms", Command::MergeHistograms, kMergeCommand, 1, "HISTOGRAM...", true},
    {"auto", Command::Auto, kAutoCommand, 0, ""},
    {"profile", Command::Profile, kProfile, 2, "X0,Y0:X1,Y1 FILE"},
}};

// Used for the first argument alone. After a command only the dashed spellings ask for help, since
// a bare "help" there may be a file name.
bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

// Exact, case-sensitive match. The pointer is into the constant table, so it stays valid for the
// whole run; a word not in the table gives null, which both callers turn into a UsageError.
const CommandName* commandNamed(std::string_view word) {
    for (const CommandName& c : kCommands) {
        if (c.word == word) return &c;
    }
    return nullptr;
}

}  // namespace

// Accepts text only if all of it is one decimal number that fits 32 bits. std::from_chars stops at
// the first character it cannot use, hence the comparison with the end: "12x" is refused. A minus
// sign is read, but a plus sign or a leading space is not, and overflow is reported through `ec`.
std::optional<std::int32_t> parseInteger(std::string_view text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// The mode has to be settled first, because the default and the limits of both positions come from
// its preset. A mode that sets no lowest C uses 0. The range and the stretch are left as Settings
// starts them; parseOptions fills them in later.
Settings chooseMapping(std::string_view modeText, std::optional<std::string_view> bText,
                       std::optional<std::string_view> cText) {
    const std::optional<Mode> mode = parseMode(modeText);
    if (!mode) {
        throw UsageError("--mode must be an index from 0 to 7 or one of " + modeNames() + " (got " +
                         quoted(modeText) + ")");
    }
    const ModePreset& preset = presetFor(*mode);
    Settings choice;
    choice.mode = *mode;
    choice.b = checkedValue(bText, "--b", preset.brightPosition, preset.brightMin, kBrightMax,
                            preset.name);
    choice.c = checkedValue(cText, "--c", preset.contrastPosition, preset.contrastMin.value_or(0),
                            preset.contrastMax, preset.name);
    return choice;
}

// Works in three stages: the command word, then a loop that only collects texts, then the checks
// and conversions. The first broken rule throws, so a caller gets either a complete Options or
// none. The collected texts are views into `args`, which must stay alive during the call.
Options parseOptions(std::span<const std::string_view> args) {
    Options options;
    if (args.empty()) {
        throw UsageError(
            "missing command (commands: lut, apply, info, histogram, merge-histograms, auto, "
            "profile; see "
            "greyloom-cli --help)");
    }
    // Recognised only as the first argument; whatever follows it is not looked at.
    if (args[0] == "--version" || args[0] == "-V" || args[0] == "version") {
        options.command = Command::Version;
        return options;
    }
    if (isHelp(args[0])) {
        // "help apply": that command's help.
        if (args.size() > 1) {
            // Topics are looked up among the real commands, so "help version" and "help help" are
            // refused. Without a topic, helpTopic stays unset and helpText gives the general text.
            const CommandName* topic = commandNamed(args[1]);
            if (topic == nullptr) {
                throw UsageError(
                    "no help for " + quoted(args[1]) +
                    " (commands: lut, apply, info, histogram, merge-histograms, auto, profile)");
            }
            options.helpTopic = topic->command;
        }
        return options;
    }

    const CommandName* command = commandNamed(args[0]);
    if (command == nullptr) {
        throw UsageError("unknown command " + quoted(args[0]) +
                         " (commands: lut, apply, info, histogram, merge-histograms, auto, "
                         "profile, help, version)");
    }

    // One place per Slot. No value means the option was not typed, while an empty text means it
    // was typed as a flag or with an empty value; later code depends on that difference and tests
    // for emptiness where a name is required.
    std::array<std::optional<std::string_view>, kSlotCount> given;
    // Remembers when a position was set by a name such as --center instead of --b or --c. Whether
    // that name suits the mode can be judged only once the mode is known, after the loop.
    std::array<const ParameterName*, kSlotCount> namedAs{};
    std::vector<std::string_view> positional;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The length test lets "-" through as a file name, since it stands for a standard stream,
        // and an empty argument too, which is refused further down with a clearer message. Files
        // and options may be mixed in any order.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        // From here on each argument is a file name, which is how one that begins with a dash can
        // be given.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Ends the parse at once, so files that are missing and options further on do not matter,
        // though a mistake earlier in the line has already thrown. An option that takes a value
        // swallows a following "--help" as that value before this test sees it.
        if (arg == "--help" || arg == "-h") {
            Options help;
            help.helpTopic = command->command;
            return help;
        }

        // "--name=value", "--name value", "-j 4" or "-j4"
        std::size_t eq = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        // With no equals sign `eq` is npos, and substr then gives the whole argument.
        std::string_view name = arg.substr(0, eq);
        std::optional<std::string_view> attached;
        // A short option is one dash and one letter, and the rest is its value: "-j4" becomes the
        // name "-j" with "4" attached. Short flags therefore cannot be run together.
        if (!arg.starts_with("--") && arg.size() > 2) {
            name = arg.substr(0, 2);
            attached = arg.substr(2);
        }
        // One past the last slot stands for "not found" and is tested below before it is used as
        // an index.
        std::size_t index = kOptions.size();
        for (std::size_t k = 0; k < kOptions.size(); ++k) {
            if (kOptions[k].name == name ||
                (!kOptions[k].alias.empty() && kOptions[k].alias == name)) {
                index = k;
            }
        }
        // The positions by the names of the sliders they set in their modes.
        for (const ParameterName& p : parameterNames()) {
            // The command test keeps namedAs empty for a command that does not take the position.
            // Both spellings end in the same slot, so the rest of the loop treats them alike.
            if (p.name == name && (kOptions[p.slot].commands & command->bit) != 0) {
                index = p.slot;
                namedAs[p.slot] = &p;
            }
        }
        // An option that exists but belongs to another command is reported like an unknown one,
        // and both the suggestion and the list are limited to what this command takes.
        if (index == kOptions.size() || (kOptions[index].commands & command->bit) == 0) {
            const std::string_view near = nearestOption(name, command->bit);
            throw UsageError("unknown option " + quoted(name) + " for " +
                             std::string(command->word) +
                             (near.empty() ? "" : "; did you mean " + std::string(near) + "?") +
                             " (options: " + optionList(command->bit) + ")");
        }
        const OptionSpec& known = kOptions[index];
        // Checked by slot, not by spelling, so an option and its alias, or --b together with
        // --brightness, count as a repetition.
        if (given[index]) throw UsageError(std::string(known.name) + " is given more than once");
        if (attached) {
            if (known.kind == ValueKind::None)
                throw UsageError(std::string(name) + " takes no value");
            given[index] = *attached;
            continue;
        }
        if (known.kind == ValueKind::None) {
            // Even "--flag=" with nothing after the sign is refused, since the test looks for the
            // sign and not for the text behind it.
            if (eq != std::string_view::npos) {
                throw UsageError(std::string(known.name) + " takes no value");
            }
            // The empty text only marks the flag as present; later code asks has_value().
            given[index] = "";
        } else if (eq != std::string_view::npos) {
            // Cut at the first equals sign, so the value may contain further ones. It may also be
            // empty, which is left for the checks of the single options to refuse.
            given[index] = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so that "--b -5" and "-o -" work.
            // Advancing i keeps it from being read again as an option or a file.
            given[index] = args[++i];
        } else {
            throw UsageError(std::string(name) + " needs a value");
        }
    }

    // With --out-dir, apply takes any number of inputs, at least one (or a list of them).
    const bool batch = command->command == Command::Apply && given[kOutDir].has_value();
    if (batch && positional.empty() && !given[kFilesFrom]) {
        throw UsageError("apply --out-dir DIR needs at least one FILE or --files-from LIST");
    }
    // histogram --files-from LIST may name every input.
    const bool listed = command->command == Command::Histogram && given[kFilesFrom].has_value();
    // For example, "profile 0,0:9,9" has one argument where exactly two are needed and fails,
    // while "histogram --files-from LIST" passes with none.
    const bool counted = command->several ? positional.size() >= command->files || listed
                                          : positional.size() == command->files;
    if (!batch && !counted) {
        if (command->files == 0) {
            // front() is valid here: a command that needs no files can miss its count only by
            // having been given at least one.
            throw UsageError(std::string(command->word) + " takes no file names (got " +
                             quoted(positional.front()) + ")");
        }
        throw UsageError(std::string(command->word) + " needs " + std::string(command->fileUsage) +
                         (command->command == Command::Apply ? " or --out-dir DIR FILE..." : "") +
                         " (got " + std::to_string(positional.size()) +
                         (positional.size() == 1 ? " file name)" : " file names)"));
    }
    for (const std::string_view file : positional) {
        // A shell variable that is unset but quoted arrives as an empty argument; naming it here
        // is clearer than a failed open later.
        if (file.empty()) {
            throw UsageError(std::string(command->word) + " needs " +
                             std::string(command->fileUsage) + ": a file name is empty");
        }
    }
    // Standard input is used up by the first read, so a second "-" would find nothing left.
    if (command->several && std::count(positional.begin(), positional.end(), "-") > 1)
        throw UsageError("- names standard input more than once: it can be read only once");
    options.command = command->command;
    options.files.assign(positional.begin(), positional.end());
    if (command->command == Command::Profile) {
        // The count check above ensured two arguments, so the first is there to read and, once it
        // is erased, `files` holds just the picture.
        const std::optional<std::array<std::int32_t, 4>> line = parseLine(positional.front());
        if (!line) {
            throw UsageError("profile needs its line as X0,Y0:X1,Y1, whole pixel numbers (got " +
                             quoted(positional.front()) + ")");
        }
        options.line = *line;
        options.files.erase(options.files.begin());
    }

    options.autoPositions = given[kAuto].has_value();
    // Tested by slot, so the positions' other names, such as --center, are refused along with --b
    // and --c.
    if (options.autoPositions && (given[kB] || given[kC])) {
        throw UsageError("--auto takes B and C from each picture: give it without --b and --c");
    }
    // The commands left out, info and merge-histograms, use no mapping of their own, and their
    // settings stay as Options starts them. A missing --mode means index 0.
    if ((command->bit & (kLut | kApply | kHistogram | kAutoCommand | kProfile)) != 0) {
        options.settings = chooseMapping(given[kMode].value_or("0"), given[kB], given[kC]);
        // Has to come after chooseMapping, which settles the mode. A name is accepted only in the
        // modes where the position means what the name says: --center with a mode that has no
        // centre is an error, while --b would be accepted there.
        for (const Slot slot : {kB, kC}) {
            const ParameterName* p = namedAs[slot];
            if (p == nullptr) continue;
            const Mode mode = options.settings.mode;
            if (std::find(p->modes.begin(), p->modes.end(), mode) == p->modes.end()) {
                throw UsageError(std::string(p->name) + " names a position of " +
                                 std::string(p->modesText) + " (the mode is " +
                                 std::string(presetFor(mode).name) + "); give " +
                                 std::string(kOptions[slot].name));
            }
        }
    }
    if (given[kLutFile]) {
        if (given[kLutFile]->empty()) throw UsageError("--lut needs a file name");
        const bool named = namedAs[kB] != nullptr || namedAs[kC] != nullptr;
        // The table replaces mode and positions altogether, so an option that sets one of them
        // would have no effect; refusing it avoids a silent surprise. options.settings then still
        // holds the preset of mode 0, which is not what the table contains.
        if (given[kMode] || given[kB] || given[kC] || named || options.autoPositions) {
            throw UsageError(
                "--lut gives the whole mapping: give it without --mode, --b, --c or --auto");
        }
        options.lut = std::filesystem::path(*given[kLutFile]);
    }
    if (given[kSettings]) {
        if (given[kSettings]->empty()) throw UsageError("--settings needs a file name");
        const bool named = namedAs[kB] != nullptr || namedAs[kC] != nullptr;
        // The file carries both mapping and range, so each option that would set either is refused
        // here; --stretch and --auto-stretch are dealt with further down.
        if (given[kMode] || given[kB] || given[kC] || named || options.autoPositions ||
            given[kLutFile] || given[kRange]) {
            throw UsageError(
                "--settings gives the mapping and the range: give it without --mode, --b, --c, "
                "--auto, --lut or --range");
        }
        options.settingsFile = std::filesystem::path(*given[kSettings]);
    }
    if (given[kSaveSettings]) {
        if (given[kSaveSettings]->empty()) throw UsageError("--save-settings needs a file name");
        // A settings file describes a mode and its positions, which cannot be recovered from a
        // bare table of levels.
        if (given[kLutFile])
            throw UsageError("--save-settings records a mode: a --lut table has none");
        options.saveSettings = std::filesystem::path(*given[kSaveSettings]);
    }
    if (given[kColors]) {
        if (given[kColors]->empty()) throw UsageError("--colors needs a name or a file name");
        // Kept as typed; whether it is a built-in name or a file is not decided here.
        options.colors = std::string(*given[kColors]);
    }
    if (given[kPage]) {
        const std::optional<std::int32_t> page = parseInteger(*given[kPage]);
        if (!page || *page < 1)
            throw UsageError("--page must be a page number from 1 (got " + quoted(*given[kPage]) +
                             ")");
        if (given[kAllPages]) throw UsageError("--page and --all-pages: give one of them");
        // Users count pages from 1 and the program from 0, so "--page 3" stores 2. The test for at
        // least 1 comes first, since 0 would otherwise become -1 and then a huge unsigned number.
        options.page = static_cast<std::uint64_t>(*page - 1);
    }
    options.allPages = given[kAllPages].has_value();
    // Only histogram refuses the pair, because there the pages are added up into one count.
    if (given[kRoi] && given[kAllPages] && command->command == Command::Histogram)
        throw UsageError("--roi and --all-pages: the region is counted on one page; give one");
    // The prefix test also catches zscale with its contrast, as in "zscale:0.1".
    if (options.allPages && command->command == Command::Histogram && given[kRange] &&
        given[kRange]->starts_with("zscale"))
        throw UsageError(
            "--all-pages counts the pages; zscale samples one page's pixels: give one");
    if (given[kRange]) {
        if (options.autoPositions) {
            throw UsageError("--auto takes the range from each picture: give it without --range");
        }
        // Stored before it is tested, which does no harm: a text that is not a range throws, and
        // the Options under construction is dropped.
        options.settings.range = parseRangeChoice(*given[kRange]);
        if (!options.settings.range) {
            throw UsageError("--range must be " + std::string(kRangeChoices) + " " + "(got " +
                             quoted(*given[kRange]) + ")");
        }
    }
    if (given[kStretch]) {
        std::string why;
        // parseStretch puts its reason in `why`, so the message can say what is wrong with the
        // name or its parameter.
        const std::optional<Stretch> stretch = parseStretch(*given[kStretch], &why);
        if (!stretch) throw UsageError("--stretch " + quoted(*given[kStretch]) + ": " + why);
        options.settings.stretch = *stretch;
    }
    options.autoStretch = given[kAutoStretch].has_value();
    if (options.autoStretch) {
        // Each of these also sets the range or the stretch, or brings a complete mapping. The
        // message names the first one found in this order.
        for (const Slot slot : {kAuto, kRange, kStretch, kSettings, kLutFile}) {
            if (given[slot]) {
                throw UsageError(
                    "--auto-stretch chooses the range and the stretch: give it "
                    "without " +
                    std::string(kOptions[slot].name));
            }
        }
    }
    // The message can choose between the two names with one test, since --settings together with
    // --lut was already refused above.
    if (given[kStretch] && (given[kSettings] || given[kLutFile])) {
        throw UsageError(std::string("--stretch and ") +
                         (given[kSettings] ? "--settings" : "--lut") +
                         ": the settings give the stretch, a table has none; give one of them");
    }
    if (given[kSpan]) {
        // --span writes to the same settings.range as --range, and its bins must be evenly spaced
        // and alike for each picture, so whatever else would choose or bend the range is excluded.
        for (const Slot slot : {kRange, kStretch, kAuto, kAutoStretch, kSettings}) {
            if (given[slot]) {
                throw UsageError("--span counts straight over its span: give it without " +
                                 std::string(kOptions[slot].name));
            }
        }
        const std::optional<RangeChoice> span = parseRangeChoice(*given[kSpan]);
        // Shares the parser of --range but accepts only two explicit numbers: words such as auto
        // or data depend on the picture and would give each one a different span.
        if (!span || span->kind != RangeChoice::Kind::Values) {
            throw UsageError(
                "--span must be LOW:HIGH (numbers in the file's units, LOW at most HIGH) (got " +
                quoted(*given[kSpan]) + ")");
        }
        options.settings.range = span;
    }
    if (given[kRoi]) {
        // Reads one field per pass. From "10,20,30,40" the first pass takes 10 and leaves
        // "20,30,40". The last field runs to the end of the text, so a fifth number makes "40,5",
        // which is not an integer and fails.
        std::array<std::int32_t, 4> v{};
        std::string_view rest = *given[kRoi];
        bool ok = true;
        for (std::size_t i = 0; i < 4 && ok; ++i) {
            const std::size_t comma = i < 3 ? rest.find(',') : rest.size();
            const auto n = comma == std::string_view::npos ? std::nullopt
                                                           : parseInteger(rest.substr(0, comma));
            // X and Y may be 0, but W and H must be at least 1, so an empty region cannot be
            // stored.
            ok = n.has_value() && *n >= (i < 2 ? 0 : 1);
            if (ok) v[i] = *n;
            // Skipped for the last field, where `comma` is the length of the rest: removing one
            // character more than there are would be undefined behaviour.
            if (ok && i < 3) rest.remove_prefix(comma + 1);
        }
        if (!ok) {
            throw UsageError(
                "--roi must be X,Y,W,H: whole numbers, X and Y from 0, W and H from 1 (got " +
                quoted(*given[kRoi]) + ")");
        }
        options.roi = PictureRegion{v[0], v[1], v[2], v[3]};
    }
    if (given[kSaturation]) {
        double p = -1;
        // std::strtod needs a terminated string, which a view does not promise, hence the copy.
        const std::string text(*given[kSaturation]);
        char* end = nullptr;
        p = std::strtod(text.c_str(), &end);
        // The end pointer must reach the end of the text, so "5%" is refused. Empty text needs its
        // own test, because strtod then stops at the start, which is also the end.
        // saturationRefusal gives its objection as text, and empty text means the percentage is
        // accepted.
        if (text.empty() || end != text.c_str() + text.size() || !saturationRefusal(p).empty())
            throw UsageError("--saturation must be a percentage from 0 to less than 100 (got " +
                             quoted(*given[kSaturation]) + ")");
        options.saturation = p;
    }
    if (given[kWindow]) {
        // All of these settle the range in their own way, so two of them together would leave it
        // unclear which one holds.
        for (const Slot slot : {kRange, kAuto, kAutoStretch, kSettings, kSpan}) {
            if (given[slot]) {
                throw UsageError("--window gives the range: give it without " +
                                 std::string(kOptions[slot].name));
            }
        }
        if (given[kWindow]->empty()) throw UsageError("--window needs a number or a name");
        options.window = std::string(*given[kWindow]);
    }
    options.mergeHistograms = given[kMerge].has_value();
    // Compared exactly, so "JSON" in capitals is refused too. Without --format the flag alone is
    // enough.
    if (options.mergeHistograms && given[kFormat] && *given[kFormat] != "json")
        throw UsageError("--merge prints one JSON histogram: give it without --format " +
                         quoted(*given[kFormat]));
    if (command->command == Command::Auto) {
        // The presence test comes first because reading an option that was not given would be
        // undefined behaviour.
        if (!given[kHistogramFile] || given[kHistogramFile]->empty())
            throw UsageError("auto needs --histogram FILE (histogram --format json of a picture)");
        options.histogramFile = std::filesystem::path(*given[kHistogramFile]);
    }
    options.bake = given[kBake].has_value();
    options.quiet = given[kQuiet].has_value();
    if (given[kOutput]) {
        if (given[kOutput]->empty()) throw UsageError("-o needs a file name");
        // "-" is stored like any other name; its meaning of standard output is not handled here.
        options.output = std::filesystem::path(*given[kOutput]);
    }
    if (given[kMaxMemory]) {
        const std::optional<std::uint64_t> bytes = parseByteSize(*given[kMaxMemory]);
        if (!bytes) {
            throw UsageError(
                "--max-memory must be a size such as 512M, 8G or a number of bytes (got " +
                quoted(*given[kMaxMemory]) + ")");
        }
        // Without the option, the limit that Options starts with stays in place.
        options.memory.bytes = *bytes;
    }
    if (given[kJobs]) {
        const std::optional<unsigned> jobs = parseThreadCount(*given[kJobs]);
        if (!jobs) {
            throw UsageError("-j must be a whole number of at least 1 (got " +
                             quoted(*given[kJobs]) + ")");
        }
        options.jobs = *jobs;
    }
    if (batch) {
        if (given[kOutDir]->empty()) throw UsageError("--out-dir needs a folder name");
        options.outDir = std::filesystem::path(*given[kOutDir]);
    }
    for (const Slot slot : {kExt, kSkipExisting, kFilesFrom, kKeepFolders}) {
        // Limited to apply because histogram takes --files-from as well and has no output folder.
        if (given[slot] && !batch && command->command == Command::Apply) {
            throw UsageError(std::string(kOptions[slot].name) + " needs --out-dir DIR");
        }
    }
    // Separating names by NUL has a meaning only for a list of names, so the flag alone would do
    // nothing.
    if (given[kNull] && !given[kFilesFrom]) throw UsageError("--null needs --files-from LIST");
    if (given[kSkipExisting] && given[kOverwrite]) {
        throw UsageError("--skip-existing and --overwrite ask for opposite things: give one");
    }
    options.skipExisting = given[kSkipExisting].has_value();
    options.keepFolders = given[kKeepFolders].has_value();
    if (given[kFilesFrom]) {
        if (given[kFilesFrom]->empty()) throw UsageError("--files-from needs a file name");
        options.filesFrom = std::filesystem::path(*given[kFilesFrom]);
        options.nullSeparated = given[kNull].has_value();
    }
    options.overwrite = given[kOverwrite].has_value();
    if (given[kExt]) {
        std::string_view ext = *given[kExt];
        // One leading dot is allowed: ".PNG" is compared as "png" and stored as "PNG". A second
        // dot stays in the text and makes it fail.
        if (ext.starts_with('.')) ext.remove_prefix(1);
        // Any case, as the writers choose the format by the name: the spelling given is kept.
        const std::string lowered = asciiLower(ext);
        if (std::find(kOutputExtensions.begin(), kOutputExtensions.end(), lowered) ==
            kOutputExtensions.end()) {
            // The allowed words come from the same array as the test, so the message cannot fall
            // out of step with it.
            std::string allowed;
            for (const std::string_view e : kOutputExtensions) {
                allowed += allowed.empty() ? "" : ", ";
                allowed += e;
            }
            throw UsageError("--ext must be " + allowed + " (got " + quoted(*given[kExt]) + ")");
        }
        options.extension = std::string(ext);
    }
    // All commands share the --format slot, but each has its own words and its own field in
    // Options, so the meaning is chosen by command. apply accepts capitals, as it does in --ext;
    // the branches below compare exactly.
    if (given[kFormat] && command->command == Command::Apply) {
        const std::string lowered = asciiLower(*given[kFormat]);
        if (lowered == "bmp") {
            options.writeFormat = WriteFormat::Bmp;
        } else if (lowered == "png") {
            options.writeFormat = WriteFormat::Png;
        } else {
            throw UsageError("--format must be bmp or png for apply (got " +
                             quoted(*given[kFormat]) + ")");
        }
    } else if (given[kFormat] && command->command == Command::Info) {
        const std::string_view format = *given[kFormat];
        if (format != "text" && format != "json") {
            throw UsageError("--format must be text or json for info (got " + quoted(format) + ")");
        }
        options.infoJson = format == "json";
    } else if (given[kFormat] && command->command == Command::Profile) {
        const std::string_view format = *given[kFormat];
        if (format != "csv" && format != "json") {
            throw UsageError("--format must be csv or json for profile (got " + quoted(format) +
                             ")");
        }
        // profile has no format field of its own and uses the one of histogram, since both offer
        // csv and json.
        options.histogramFormat = format == "json" ? HistogramFormat::Json : HistogramFormat::Csv;
    } else if (given[kFormat] && command->command == Command::Histogram) {
        const std::string_view format = *given[kFormat];
        if (format == "csv") {
            options.histogramFormat = HistogramFormat::Csv;
        } else if (format == "json") {
            options.histogramFormat = HistogramFormat::Json;
        } else {
            throw UsageError("--format must be csv or json for histogram (got " + quoted(format) +
                             ")");
        }
    } else if (given[kFormat]) {
        // Commands without a branch of their own arrive here and get the formats of the mapping
        // table, which lut prints.
        const std::string_view format = *given[kFormat];
        if (format == "text") {
            options.format = LutFormat::Text;
        } else if (format == "csv") {
            options.format = LutFormat::Csv;
        } else if (format == "imagej") {
            options.format = LutFormat::ImageJ;
        } else {
            throw UsageError("--format must be text, csv or imagej (got " + quoted(format) + ")");
        }
    }
    // Keeps binary bytes from landing on a terminal by accident. Only the presence of -o is
    // tested, so "-o -" counts as asking for standard output on purpose.
    if (options.format == LutFormat::ImageJ && !options.output) {
        throw UsageError(
            "--format imagej writes a binary file: name it with -o FILE (-o - for standard "
            "output)");
    }
    return options;
}

namespace {

// One command's usage text, and flags for the shared sections that helpText adds below it: `modes`
// adds the mode table, `memory` the note on --max-memory, `automatic` the note on ranges,
// stretches and --auto.
struct CommandHelp {
    Command command;
    unsigned bit;
    std::string_view text;  // the usage line and what the command does
    bool modes;             // takes --mode: the table of modes follows
    bool memory;            // takes --max-memory
    bool automatic;         // takes --auto
};

// The general help prints the entries in this order. Each text must start with two spaces, since
// helpText cuts off one and uses the other as the gap after the program's name, and must end with
// a newline, since the next section follows directly.
constexpr CommandHelp kCommandHelp[] = {
    {Command::Lut, kLut, R"(  lut [--mode M] [--b N] [--c N] [--format text|csv|imagej] [-o FILE]
      [--overwrite]
      Prints the 256-entry mapping of mode M with parameters B and C.
      text (default): the 256 mapped levels, level 0 first, then the two readouts
                      shown under the sliders, one per line
      csv:            a "level,mapped" header and one line per level
      imagej:         a 768-byte lookup-table file (256 red, 256 green, 256 blue
                      bytes); needs -o FILE
      -o FILE writes the output to FILE instead of standard output; -o - is
      standard output. An existing FILE is replaced only with --overwrite.
)",
     true, false, false},
    {Command::Apply, kApply,
     R"(  apply [--mode M] [--b N] [--c N] [--auto] [--lut FILE] [--range R] [--bake]
        [--settings FILE] [--save-settings FILE] [--colors NAME|FILE]
        [--page N | --all-pages] [--max-memory SIZE] [-j N] [--format bmp|png]
        [--overwrite] INPUT OUTPUT
      Opens the picture INPUT as gray levels through the display range and
      writes OUTPUT, whose pixels are an 8-bit picture's own levels (the range
      then goes into the table) or a deeper one's ranged levels, and whose
      color table is the mapping: an 8-bit BMP when OUTPUT ends in .bmp, an
      indexed PNG when it ends in .png (any case); another name is refused
      unless --format says which (--format also overrides the name). With --bake the mapped levels
      are stored in the pixels and the table is the identity. -j N uses at most
      N threads. INPUT - reads standard input, OUTPUT - writes standard output
      (BMP unless --format png). An existing OUTPUT, or OUTPUT naming INPUT
      itself, is replaced only with --overwrite; pipes and devices are written.
      --lut FILE takes the mapping as it is, instead of a mode, from a 768-byte
      lookup table (its red bytes) or a CSV of 256 "level,mapped" lines, the
      two files the lut command writes. --settings FILE takes the mode, the
      positions, the range and the exact table from a settings file, or from
      a PNG Greyloom wrote (it carries them, and they then work on the levels
      it stores); --save-settings FILE records what was used (with --auto,
      what Auto chose for the first file): an existing FILE is replaced only
      with --overwrite, and never when it names an input or an output.
      --colors NAME|FILE writes the mapped levels through a colour table
      instead of gray, as the file's palette: gray (the default), inverted,
      fire, ice, spectrum, viridis, magma, inferno, cividis, or a colour
      table file: 768 bytes (256 red, 256 green, 256 blue), an 800-byte NIH
      Image table, or a text table of 256 rows of r g b (or index r g b). With
      --bake the pixels are the mapped levels and the palette the colours.
      --page N reads page N (from 1) of a file of several: a TIFF's pages, a
      FITS cube's planes, a DICOM file's or an animation's frames;
      --all-pages writes every page, each to OUTPUT's name numbered from 1
      (out-0001.png, out-0002.png, ...).
  apply [--mode M] [--b N] [--c N] [--auto] [--lut FILE] [--range R] [--bake]
        [--settings FILE] [--save-settings FILE] [--colors NAME|FILE]
        [--page N | --all-pages] [--max-memory SIZE] [-j N] --out-dir DIR
        [--ext bmp|png | --format bmp|png]
        [--overwrite | --skip-existing] [--files-from LIST [--null]]
        [--keep-folders] FILE...
      The same for every FILE, each written to DIR under its own name with the
      extension .bmp (or the one --ext or --format gives), N files at a time
      (default: one per core). A file that fails is reported and the others go
      on; an existing output is replaced only with --overwrite, and one another
      program makes meanwhile is never replaced; --skip-existing leaves outputs
      that exist and counts them apart (a PNG only when it was made from that
      very FILE). Two FILEs of one name refuse the batch before anything is
      written; --keep-folders puts each output at its FILE's relative folder
      under DIR (a/x.tif to DIR/a/x.bmp; absolute names and .. are refused).
      DIR is made when missing. --files-from
      LIST takes more FILEs from LIST, a line each (NUL-separated with --null;
      - is standard input). The last line counts the files written and
      failed. Ctrl+C stops the batch: files being written are finished, no more
      are started, and no partial file is left.
)",
     true, true, true},
    {Command::Info, kInfo, R"(  info [--format text|json] [--page N] [--max-memory SIZE] INPUT...
      Prints the facts of INPUT's header: a BMP's fields, or the format, the
      upright size and the stored orientation of the others; then the depth
      (8-bit, 16-bit or 32-bit float) and the lowest and highest gray level in
      the file's units (levels: MIN..MAX), and for float files the count of NaN
      and infinite samples (non-finite), which count as the minimum; for the
      formats of several pages the number of pages (the levels are page N's,
      the first by default). INPUT - reads standard input. Several INPUTs are
      told in turn, each block starting with its "file:" line (json: an array
      of the objects, each with its "file"); one that cannot be read is
      reported and the others go on.
)",
     false, true, false},
    {Command::Histogram, kHistogram, R"(  histogram [--mode M] [--b N] [--c N] [--auto] [--range R]
            [--settings FILE] [--span LOW:HIGH] [--merge] [--page N | --all-pages]
            [--format csv|json] [--max-memory SIZE] [--quiet]
            [--files-from LIST [--null]] INPUT...
      Counts INPUT's gray levels through the display range and shows what the
      mapping makes of them.
      csv (default): a "level,count,mapped" header and one line per ranged
                     level; for pictures deeper than 8 bits "level,from,to,
                     count,mapped": the 256 bins across the range, each with the
                     lowest and highest source value it takes (in the file's
                     units; empty for a bin no value of the type reaches),
                     values below LOW in bin 0 and above HIGH in bin 255
      json:          one object with the depth, the range, the counts, the
                     mapped levels, the counts of the mapped levels and, for
                     input and output, the mean, the standard deviation, the
                     median and the shares at 0 and 255
      INPUT - reads standard input. Several INPUTs make one table: csv has
      the columns "file,level,from,to,count,mapped" for every picture, json
      is an array of the objects, each with its "file"; one that cannot be
      read is reported and the others go on. --files-from LIST takes more
      INPUTs from LIST, a line each (NUL-separated with --null). --merge sums
      them into one histogram; deeper pictures merge only when counted over one
      span: --span LOW:HIGH counts straight over it, whatever each picture's
      own levels (bins below LOW go to 0, above HIGH to 255). --all-pages
      counts every page of each INPUT as one picture (float pages on the
      steps over all their data).
)",
     true, true, true},
    {Command::MergeHistograms, kMergeCommand, R"(  merge-histograms HISTOGRAM...
      Prints one histogram (as histogram --format json writes it) whose counts
      are the sums of those in the HISTOGRAM files: histogram --format json
      output, of one picture or an array of several (- reads standard input).
      They must share their depth, span, mode and positions; a file that holds
      a picture's error refuses the merge.
)",
     false, false, false},
    {Command::Profile, kProfile,
     R"(  profile [--mode M] [--b N] [--c N] [--range R] [--stretch NAME[:P]]
          [--settings FILE] [--page N] [--format csv|json] [--max-memory SIZE]
          X0,Y0:X1,Y1 INPUT
      Prints the levels along the line from pixel (X0, Y0) to (X1, Y1) of INPUT
      as shown (top-left origin): max(|X1 - X0|, |Y1 - Y0|) + 1 points, both
      ends included, each rounded to the nearest pixel, with its distance from
      the start, its value in the file's units, its level through the range
      and its level through the mapping.
      csv (default): a "distance,x,y,value,ranged,mapped" header, a line a point
      json:          one object with the line, the depth, the range and the
                     points
      A line beyond the picture is refused with the picture's size.
)",
     true, true, false},
    {Command::Auto, kAutoCommand,
     R"(  auto --histogram FILE [--mode M] [--save-settings FILE] [--overwrite]
      Chooses what apply --auto would choose in mode M for one picture holding
      every pixel FILE counts (a histogram --format json, or merge-histograms
      of many): the range and the positions, printed as the options that give
      them (--range LOW:HIGH --mode M --b B --c C). The range is exact for
      8-bit pictures and to within a bin (1/256 of the span) for deeper ones.
      --save-settings FILE records them for apply --settings FILE.
)",
     true, false, false},
};

// What the two positions mean in each mode, and their names for scripts.
constexpr std::string_view kParameterNote =
    R"(B and C are the two sliders' positions (--b, --c; or by their names below):
  bright-contrast  B brightness added (--brightness), C contrast: the gain is
                   C / 255 (--contrast); level v becomes v x C / 255 + B
  binary-*, threshold-*
                   B the lower and C the upper bound of the band (--lower,
                   --upper)
  gaussian         B the centre (--center), C the width (--width): sigma =
                   128 x C / 255; v becomes 255 exp(-(v - B)^2 / (2 sigma^2))
  cosine           B the centre, C the width: one period is 2 C levels;
                   v becomes 255 cos(pi (v - B) / C) within B +- C / 2
  triangle         B the peak, C the width of the tent: slope 510 / C
)";

// `text` in lines of at most 79 characters, broken between words.
std::string wrapped(const std::string& text) {
    // Fills lines greedily: `line` collects words until the next one does not fit, and is then
    // moved to `out`.
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last word has no space after it; find then gives npos, and the minimum turns that
        // into the end of the text.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        // The 1 is the space between them: a line of 70 characters still takes a word of 8, which
        // makes 79, but not one of 9. A single word longer than 79 is not split and gets a line to
        // itself.
        if (!line.empty() && line.size() + 1 + word.size() > 79) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Steps over the space; after the last word this goes past the end, which ends the loop.
        start = end + 1;
    }
    return out + line + "\n";
}

// Reads names, limits and defaults from the presets that chooseMapping also uses, so the help
// shows the limits the parser enforces.
std::string modeTable() {
    std::string text =
        "Modes (M is the index, the name in any case, the window's label or a unique beginning\n"
        "of the name), with the ranges of B and C and their "
        "defaults:\n";
    const auto& presets = modePresets();
    // The printed index is the preset's place in the array, so reordering the presets changes the
    // numbers users see.
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const ModePreset& p = presets[i];
        const auto range = [](std::int32_t low, std::int32_t high, std::int32_t start) {
            return std::to_string(low) + ".." + std::to_string(high) + " (" +
                   std::to_string(start) + ")";
        };
        std::string name(p.name);
        // Pads the name to a fixed column, but would also cut one longer than 16 characters.
        name.resize(16, ' ');
        std::string bright = range(p.brightMin, kBrightMax, p.brightPosition);
        // Pads without ever cutting: "0..255 (128)" has 12 characters and gets 4 spaces, while a
        // longer text keeps its length and pushes the C column to the right.
        bright.resize(std::max<std::size_t>(bright.size(), 16), ' ');
        // The lowest C falls back to 0 exactly as in chooseMapping; the two have to change
        // together.
        text += "  " + std::to_string(i) + " " + name + " B " + bright + "C " +
                range(p.contrastMin.value_or(0), p.contrastMax, p.contrastPosition) + "\n";
    }
    text += kParameterNote;
    return text;
}

// Fixed text, not derived from the code that parses ranges or picks the levels, so a change to a
// default, a range word or a percentage has to be repeated here.
constexpr std::string_view kRangeNote =
    R"(--range R chooses which levels map onto black to white: LOW:HIGH in the file's
units (LOW and below black, HIGH and above white, the levels between spread
evenly; float numbers for float files), auto (the levels at 0.35 % and 99.65 %
of the pixels), full (the type's: 0:255, 0:65535, 0:the PGM's maximum), data
(the lowest to the highest level) or zscale[:CONTRAST] (IRAF's zscale from a
grid sample of 1000 pixels; CONTRAST 0.25 unless given); auto-stack is auto
over every page of the file, one range for the whole stack. The default is 0:255
for 8-bit pictures, so their levels stay as they are, and data for deeper ones.
--stretch NAME[:P] spreads the levels between LOW and HIGH other than evenly
(gamma:G, sqrt, log[:A], asinh[:A], mtf:M, equalize), lifting faint levels
before they merge into the 256 gray levels; --auto-stretch chooses the range
from the median's spread and the midtones stretch that puts the median at a
quarter of white.
--auto chooses B and C (and the range) from each picture's histogram, as the
window's Auto does: Bright/Contrast sets the range at the levels of 0.35 % and
99.65 % of the pixels and keeps its neutral positions; the band modes keep the
range (--range, or the default) and split its levels at Otsu's threshold,
keeping the brighter part; the bell modes set the range as Bright/Contrast does,
then centre on the histogram's main peak with a width from its central half.
The chosen range and positions are reported on standard error.
)";
// Added for commands whose help entry sets `memory`, and once in the general help.
constexpr std::string_view kMemoryNote =
    R"(--max-memory SIZE refuses a picture whose gray levels (and its decoder's own
buffers) would take more than SIZE bytes (suffixes K, M, G, T: 512M, 8G); the
default is half of the physical memory. histogram counts as it reads and holds
no picture: only a decoder's buffers count there.
)";
// Closes both the help of a single command and the general help.
constexpr std::string_view kFilesNote =
    R"(Files are replaced only once they are completely written; pipes, terminals and
devices are written straight.
Exit status: 0 success, 1 a file could not be read or written, 2 a usage error.
)";

}  // namespace

// With a command, gives its usage, a summary of its options and the notes its flags ask for.
// Without one, or with a command that has no entry in kCommandHelp, such as Version, the loop
// finds nothing and the general help follows.
std::string helpText(std::optional<Command> command) {
    for (const CommandHelp& h : kCommandHelp) {
        if (!command || h.command != *command) continue;
        std::string text = "Usage: greyloom-cli";
        // Drops the first of the two leading spaces, so the line reads "Usage: greyloom-cli lut
        // ...". The further lines keep the indentation they have in the table.
        text += h.text.substr(1);
        text += '\n';
        text += optionSummaries(h.bit);
        if (h.modes) {
            text += '\n';
            text += modeTable();
        }
        text += "\n";
        if (h.automatic) text += kRangeNote;
        if (h.memory) text += kMemoryNote;
        text += kFilesNote;
        return text;
    }
    // The list of formats comes from the readers, so its length can change; wrapping the sentence
    // at run time keeps it within the width the fixed texts were laid out for by hand.
    std::string text = "Usage: greyloom-cli COMMAND [OPTIONS]\n\n" +
                       wrapped(
                           "Gray-level enhancement of pictures from the command line. "
                           "Pictures are read as " +
                           formatList() + ", recognised by their content.") +
                       "\nCommands:\n";
    // Only the usage texts are joined here; the summaries of the options appear in the help of
    // each command, and the shared notes follow once at the end instead of after each entry.
    for (const CommandHelp& h : kCommandHelp) text += h.text;
    text += R"(  help, --help, COMMAND --help
      Shows this text, or the help of one command.
  version, --version, -V
      Prints the program's version.

)";
    text += modeTable();
    text += "\n";
    text += kRangeNote;
    text += kMemoryNote;
    text += kFilesNote;
    return text;
}

}  // namespace greyloom::cli
