#include "cli/option_table.hpp"

#include <algorithm>
#include <cctype>

#include "mapping/color_maps.hpp"
#include "mapping/presets.hpp"
#include "mapping/stretch.hpp"

namespace greyloom::cli {
namespace {

constexpr unsigned kMapping = kLut | kApply | kHistogram | kProfile;
constexpr unsigned kReading = kApply | kInfo | kHistogram | kProfile;

constexpr std::array<OptionSpec, kSlotCount> kOptions{{
    {"--mode", "", ValueKind::Words, "M", kMapping | kAutoCommand,
     "the transfer function: its index, name or a unique beginning of it",
     "The transfer function: its index 0 to 7, its name (bright-contrast, binary-in, binary-out, "
     "threshold-in, threshold-out, gaussian, cosine, triangle) in any case, the window's label "
     "(\"Threshold In\") or a unique beginning of the name."},
    {"--b", "", ValueKind::Number, "N", kMapping, "the first slider's position",
     "The first slider's position: Brightness, Lower in the band modes, Center in the bell, wave "
     "and tent modes; also --brightness, --lower or --center in the modes where it means that."},
    {"--c", "", ValueKind::Number, "N", kMapping, "the second slider's position",
     "The second slider's position: Contrast, Upper in the band modes, the width in the bell, "
     "wave and tent modes; also --contrast, --upper or --width in the modes where it means "
     "that."},
    {"--format", "", ValueKind::Words, "FORMAT", kLut | kApply | kInfo | kHistogram | kProfile,
     "the format written:",
     "lut: text, csv or imagej; info: text or json; histogram and profile: csv or json; apply: "
     "bmp or png, whatever the output's name."},
    {"--output", "-o", ValueKind::File, "FILE", kLut,
     "where lut writes its table; - is standard output"},
    {"--bake", "", ValueKind::None, "", kApply,
     "stores the mapped levels in the pixels, the table the identity"},
    {"--max-memory", "", ValueKind::Size, "SIZE", kReading,
     "refuses a picture that would take more memory (512M, 8G)",
     "Refuses a picture that would take more memory (512M, 8G); the default is half of the "
     "machine's. What is never held whole is not refused for its size: histogram counts the "
     "levels as it reads them (a float picture in two readings: its span, then its counts), "
     "and apply streams a picture into a PNG (or, where holding it would take more than 64 MiB "
     "or than the limit, into a BMP) row by row where its table is known before its pixels (for "
     "a deeper picture a range in numbers, the type's or the file's own window), or from a "
     "first reading that counts them (Auto, the data's range, Equalize; not zscale or --roi; a "
     "float picture's span found first), and an uncompressed BMP into a BMP band by band."},
    {"--jobs", "-j", ValueKind::Number, "N", kApply, "at most N threads"},
    {"--out-dir", "", ValueKind::Folder, "DIR", kApply,
     "writes every FILE into DIR, made when missing"},
    {"--ext", "", ValueKind::Words, "EXT", kApply,
     "the extension, and so the format, of a batch's outputs: bmp or png"},
    {"--overwrite", "", ValueKind::None, "", kLut | kApply | kAutoCommand,
     "replaces outputs that exist",
     "Replaces outputs that exist (a settings file or table never replaces an input or a picture "
     "output)."},
    {"--auto", "", ValueKind::None, "", kApply | kHistogram,
     "chooses the positions and the range from each picture's histogram",
     "The positions, and the range, chosen from each picture's histogram, reported on standard "
     "error. The band modes keep the range given (or the default) and split its levels at Otsu's "
     "threshold; the others set the range at the levels of 0.35 % and 99.65 % of the pixels."},
    {"--skip-existing", "", ValueKind::None, "", kApply,
     "leaves outputs that exist and counts them as skipped",
     "Leaves outputs that exist and counts them as skipped; a PNG that records another source "
     "file than its input (another folder's file of that name, or one changed since) is a "
     "failure instead."},
    {"--files-from", "", ValueKind::File, "LIST", kApply | kHistogram,
     "more inputs from LIST, a line each; - is standard input"},
    {"--null", "", ValueKind::None, "", kApply | kHistogram,
     "the names in LIST are separated by NUL bytes"},
    {"--range", "", ValueKind::Words, "R", kApply | kHistogram | kProfile,
     "the display range: LOW:HIGH in the file's units, auto, auto-stack, full, data or "
     "zscale[:C]",
     "The display range: LOW and below become black, HIGH and above white, the levels between "
     "spread evenly; numbers in the file's units. auto takes the levels at 0.35 % and 99.65 % of "
     "the pixels, auto-stack the same over every page of the file (a TIFF stack, a FITS cube, a "
     "DICOM file's frames), one range for all of them, full the type's range, data the lowest to "
     "the highest level, zscale IRAF's "
     "zscale (a line fitted to a grid sample of 1000 pixels, its slope steepened by CONTRAST, "
     "0.25 unless given). The default is 0:255 for 8-bit pictures and data for deeper ones."},
    {"--lut", "", ValueKind::File, "FILE", kApply,
     "the mapping as it is from a lookup table or a CSV made elsewhere",
     "The mapping as it is from a table made elsewhere, instead of a mode: a 768-byte lookup "
     "table (its red bytes, as lut --format imagej writes it) or a CSV of 256 level,mapped lines "
     "(as lut --format csv writes it). Any other file is refused with what was expected."},
    {"--settings", "", ValueKind::File, "FILE", kApply | kHistogram | kProfile,
     "the mode, positions, range and table of a settings file or of a PNG Greyloom wrote",
     "The mode, the positions, the range and the exact table of a settings file, or of a PNG that "
     "Greyloom wrote, which carries them. The table is checked against its checksum. Applied to "
     "a PNG Greyloom wrote, the settings work on the levels it stores, not on those its palette "
     "shows; where its levels already hold a deeper source's range, an 8-bit picture is taken "
     "without it. Where no file has that name, a preset saved in the window under it "
     "(~/.config/Greyloom/presets/NAME.greyloom) is taken."},
    {"--save-settings", "", ValueKind::File, "FILE", kApply | kAutoCommand,
     "records the settings used (with --auto, what Auto chose for the first file)"},
    {"--colors", "", ValueKind::Words, "NAME|FILE", kApply,
     "writes the mapped levels through a colour table instead of gray",
     "Writes the mapped levels through a colour table instead of gray, as the file's palette: "
     "gray (the default), inverted, fire, ice, spectrum, viridis, magma, inferno, cividis, or a "
     "colour-table file: a 768-byte lookup table of 256 red, 256 green and 256 blue bytes, an "
     "800-byte NIH Image table, or a text table of 256 rows of red, green and blue (an index "
     "column and a header line allowed). The pixels and the histogram do not change; with --bake "
     "the pixels are the mapped levels and the palette the colours."},
    {"--page", "", ValueKind::Number, "N", kReading, "reads page N, from 1, of a file of several",
     "Reads page N, from 1, of a file of several: a TIFF's pages, a FITS cube's planes, a DICOM "
     "file's or an animated GIF's or WebP's frames. A page past the last is refused with the "
     "number of pages."},
    {"--all-pages", "", ValueKind::None, "", kApply | kHistogram,
     "apply: every page, each to the output's name numbered from 1 (out-0001.png, ...); "
     "histogram: every page counted as one"},
    {"--keep-folders", "", ValueKind::None, "", kApply,
     "puts each output under DIR at its FILE's relative folder",
     "Puts each output under DIR at its FILE's relative folder, as cp --parents does; absolute "
     "names and .. are refused. Without it, two FILEs of one name refuse the batch before "
     "anything is written."},
    {"--quiet", "-q", ValueKind::None, "", kApply | kHistogram,
     "tells only what failed: no progress, no count of the files, no report of --auto's choice"},
    {"--stretch", "", ValueKind::Words, "NAME[:P]", kApply | kHistogram | kProfile,
     "how the range's levels spread: linear, gamma:G, sqrt, log[:A], asinh[:A], mtf:M, equalize, "
     "sigmoid",
     "How the levels between LOW and HIGH spread over black to white, with u their place in the "
     "range: linear (the default), gamma:G (u to the power G, G > 0; below 1 lifts the faint "
     "levels; sqrt is gamma:0.5), log:A (ln(A u + 1) / ln(A + 1), A > 0, default 1000), asinh:A "
     "(asinh(u / A) / asinh(1 / A), A > 0, default 0.1; more linear as A grows), mtf:M (the "
     "midtones transfer function, 0 < M < 1, 0.5 linear, smaller lifts), equalize (from the "
     "histogram of the levels in the range, as ImageJ's Equalize) or sigmoid (DICOM's SIGMOID "
     "curve with its window at the range, over every level). The stretch works on the "
     "source levels before the 256 gray levels, so faint levels are lifted before they merge."},
    {"--auto-stretch", "", ValueKind::None, "", kApply | kHistogram,
     "chooses the range and a midtones stretch that puts the median at a quarter of white",
     "The range from the median less 2.8 times the normalised median absolute deviation (never "
     "below the data's lowest level) to the data's highest, and the midtones stretch that puts "
     "the median at a quarter of white, chosen for each picture and reported on standard error."},
    {"--span", "", ValueKind::Text, "LOW:HIGH", kHistogram,
     "counts over LOW:HIGH in the file's units, linear: bins a collection's pictures share",
     "Counts the levels over LOW:HIGH in the file's units, straight (no stretch): the 256 bins "
     "every picture of a collection shares, so that their histograms merge by summing. Take LOW "
     "and HIGH from the lowest and highest levels info --format json gives of every picture."},
    {"--merge", "", ValueKind::None, "", kHistogram,
     "one histogram of every INPUT, the counts summed (they must share one span)"},
    {"--histogram", "", ValueKind::File, "FILE", kAutoCommand,
     "the histogram Auto chooses from (histogram --format json, merge-histograms)"},
    {"--roi", "", ValueKind::Text, "X,Y,W,H", kApply | kHistogram,
     "Auto, --range auto or zscale, --auto-stretch and histogram count only these pixels",
     "Auto (--auto, --range auto, --range zscale, --auto-stretch) and histogram count only the W x "
     "H pixels from column X, row Y of the picture as shown (top-left origin), as ImageJ's Auto "
     "does with a selection; the mapping still applies to the whole picture. A region beyond the "
     "picture is refused with the picture's size; on every page alike."},
    {"--saturation", "", ValueKind::Number, "P", kApply | kHistogram,
     "Auto Range leaves P % of the pixels out, half at each end",
     "Auto Range (--auto, --range auto) leaves P % of the pixels out, P / 2 % at each end, as "
     "ImageJ's Enhance Contrast saturates; without it, the levels of 0.35 % and 99.65 % of the "
     "pixels."},
    {"--window", "", ValueKind::Text, "N|NAME", kApply | kHistogram | kProfile,
     "the range of the file's own window N (from 1) or of that name, as info lists them",
     "The display range of one of the file's own windows (a DICOM file's Window Center and Width "
     "pairs, then its VOI LUTs), by its number from 1 or its explanation in any case "
     "(\"BRAIN\"), as info lists them; the first is the range such a file opens at. A SIGMOID "
     "window comes with its curve and a VOI LUT with its table. For a CT in Hounsfield units, "
     "NAME may also be one of the CT presets (\"brain\", \"lungs\", \"bone\", ...; the README "
     "lists them with their source)."},
}};
// The slots name the rows they stand for: a row put elsewhere in the table is caught here.
static_assert(kOptions[kStretch].name == "--stretch" && kOptions[kSpan].name == "--span" &&
              kOptions[kHistogramFile].name == "--histogram" && kOptions[kRoi].name == "--roi" &&
              kOptions[kSaturation].name == "--saturation" && kOptions[kWindow].name == "--window");

constexpr std::array<Mode, 4> kBandModes{Mode::BinaryIn, Mode::BinaryOut, Mode::ThresholdIn,
                                         Mode::ThresholdOut};
constexpr std::array<Mode, 4> kCentreModes{Mode::Gaussian, Mode::Cosine, Mode::Triangle,
                                           Mode::Triangle};
constexpr std::array<Mode, 4> kBrightModes{Mode::BrightContrast, Mode::BrightContrast,
                                           Mode::BrightContrast, Mode::BrightContrast};
constexpr std::array<ParameterName, 6> kParameterNames{{
    {"--brightness", kB, kBrightModes, "bright-contrast"},
    {"--contrast", kC, kBrightModes, "bright-contrast"},
    {"--lower", kB, kBandModes, "the binary and threshold modes"},
    {"--upper", kC, kBandModes, "the binary and threshold modes"},
    {"--center", kB, kCentreModes, "gaussian, cosine and triangle"},
    {"--width", kC, kCentreModes, "gaussian, cosine and triangle"},
}};

constexpr std::array<CommandSpec, 7> kCommands{{
    {"lut", kLut, "prints the 256-entry mapping of a mode"},
    {"apply", kApply, "writes pictures with the mapping as their colour table"},
    {"info", kInfo, "prints the facts of a picture's header and its levels"},
    {"histogram", kHistogram, "counts a picture's levels through the range and the mapping"},
    {"merge-histograms", kMergeCommand, "sums the JSON histograms of pictures over one span"},
    {"auto", kAutoCommand, "chooses Auto's range and positions from a histogram's counts"},
    {"profile", kProfile, "prints the levels along a line of a picture"},
}};

// Adds `word` to a list, `between` the words.
void listAppend(std::string& list, std::string_view between, std::string_view word) {
    if (!list.empty()) list += between;
    list += word;
}

std::string joined(const std::vector<std::string>& words, std::string_view between) {
    std::string text;
    for (const std::string& w : words) listAppend(text, between, w);
    return text;
}

std::string commandsOf(unsigned bits) {
    std::vector<std::string> words;
    for (const CommandSpec& c : kCommands)
        if ((bits & c.bit) != 0) words.emplace_back(c.word);
    return joined(words, " ");
}

// The shell's word for an option: its long name, its short one too.
std::vector<std::string> spellings(const OptionSpec& o) {
    std::vector<std::string> names{std::string(o.name)};
    if (!o.alias.empty()) names.emplace_back(o.alias);
    return names;
}

// Text for a man page: hyphens as minus signs, backslashes kept, no line taken for a request.
std::string roff(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '-') {
            out += "\\-";
        } else if (ch == '\\') {
            out += "\\e";
        } else {
            out += ch;
        }
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out = "\\&" + out;
    return out;
}

}  // namespace

const std::array<OptionSpec, kSlotCount>& optionTable() { return kOptions; }

std::span<const ParameterName> parameterNames() { return kParameterNames; }

std::span<const CommandSpec> commandTable() { return kCommands; }

std::vector<std::string> valueWords(Slot slot, unsigned command) {
    switch (slot) {
        case kMode: {
            std::vector<std::string> names;
            for (const ModePreset& p : modePresets()) names.emplace_back(p.name);
            return names;
        }
        case kFormat:
            if (command == kLut) return {"text", "csv", "imagej"};
            if (command == kApply) return {"bmp", "png"};
            if (command == kInfo) return {"text", "json"};
            if (command == kHistogram || command == kProfile) return {"csv", "json"};
            return {};
        case kExt:
            return {"bmp", "png"};
        case kRange:
            return {"auto", "auto-stack", "full", "data", "zscale"};
        case kColors:
            return {kColorsNames.begin(), kColorsNames.end()};
        case kStretch: {
            std::vector<std::string> names{"sqrt"};
            for (const StretchFacts& f : stretchKinds())
                if (f.kind != Stretch::Kind::Lut) names.emplace_back(f.name);
            return names;
        }
        default:
            return {};
    }
}

std::string optionSummaries(unsigned command) {
    std::string text = "Options:\n";
    for (const OptionSpec& o : kOptions) {
        if ((o.commands & command) == 0) continue;
        std::string head = "  " + (o.alias.empty() ? std::string() : std::string(o.alias) + ", ") +
                           std::string(o.name);
        if (!o.metavar.empty()) {
            head += ' ';
            head += o.metavar;
        }
        head.resize(std::max<std::size_t>(head.size() + 1, 24), ' ');
        std::string line = head + std::string(o.summary);
        // Words that differ from command to command are the command's own.
        if (&o == &kOptions[kFormat]) {
            line += ' ';
            line += joined(valueWords(kFormat, command), ", ");
        }
        // Long lines go on under the summary's column.
        std::string wrapped, current;
        std::size_t start = 0;
        while (start < line.size()) {
            const std::size_t end = std::min(line.find(' ', start + 1), line.size());
            const std::string word = line.substr(start, end - start);
            if (current.size() + word.size() > 79 && current.size() > 24) {
                wrapped += current + "\n";
                current = std::string(24, ' ') + word.substr(1);
            } else {
                current += word;
            }
            start = end;
        }
        text += wrapped + current + "\n";
    }
    return text;
}

std::string bashCompletion() {
    std::string cases, values, files, folders, free;
    for (const CommandSpec& c : kCommands) {
        std::vector<std::string> words{"--help"};
        for (const OptionSpec& o : kOptions)
            if ((o.commands & c.bit) != 0)
                for (const std::string& s : spellings(o)) words.push_back(s);
        for (const ParameterName& p : kParameterNames)
            if ((kOptions[p.slot].commands & c.bit) != 0) words.emplace_back(p.name);
        std::sort(words.begin(), words.end());
        cases += "        " + std::string(c.word) + ") options=\"" + joined(words, " ") + "\" ;;\n";
    }
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        const OptionSpec& o = kOptions[i];
        std::string pattern;
        for (const std::string& s : spellings(o)) listAppend(pattern, "|", s);
        switch (o.kind) {
            case ValueKind::Words:
                for (const CommandSpec& c : kCommands) {
                    if ((o.commands & c.bit) == 0) continue;
                    std::string cmdPattern;
                    for (const std::string& s : spellings(o))
                        listAppend(cmdPattern, "|", std::string(c.word) + ":" + s);
                    const bool alsoFiles = i == kColors;
                    values += "        " + cmdPattern + ") COMPREPLY=($(compgen -W \"" +
                              joined(valueWords(static_cast<Slot>(i), c.bit), " ") +
                              "\" -- \"$cur\")" + (alsoFiles ? " $(compgen -f -- \"$cur\")" : "") +
                              "); return ;;\n";
                }
                break;
            case ValueKind::File:
                listAppend(files, "|", pattern);
                break;
            case ValueKind::Folder:
                listAppend(folders, "|", pattern);
                break;
            case ValueKind::Number:
            case ValueKind::Size:
            case ValueKind::Text:
                listAppend(free, "|", pattern);
                break;
            case ValueKind::None:
                break;
        }
    }
    for (const ParameterName& p : kParameterNames) listAppend(free, "|", p.name);
    std::vector<std::string> commandWords;
    for (const CommandSpec& c : kCommands) commandWords.emplace_back(c.word);
    const std::string commands = joined(commandWords, " ");
    return "# bash completion for greyloom-cli, made from its table of options.\n"
           "_greyloom_cli() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} options\n"
           "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
           "        COMPREPLY=($(compgen -W \"" +
           commands +
           " help version --help --version\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    local command=${COMP_WORDS[1]}\n"
           "    case $command in\n" +
           cases + "        help) COMPREPLY=($(compgen -W \"" + commands +
           "\" -- \"$cur\")); return ;;\n"
           "        *) return ;;\n"
           "    esac\n"
           "    case $command:$prev in\n" +
           values +
           "    esac\n"
           "    case $prev in\n"
           "        " +
           folders +
           ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
           "        " +
           files +
           ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
           "        " +
           free +
           ") return ;;\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    else\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _greyloom_cli greyloom-cli\n";
}

std::string fishCompletion() {
    // Fish quotes with '...': the texts hold no quote of that kind.
    const auto quotedFish = [](std::string_view text) {
        std::string out = "'";
        for (const char ch : text) out += ch == '\'' ? std::string("\\'") : std::string(1, ch);
        return out + "'";
    };
    std::string text = "# fish completion for greyloom-cli, made from its table of options.\n";
    text += "complete -c greyloom-cli -f\n";
    for (const CommandSpec& c : kCommands) {
        text += "complete -c greyloom-cli -n __fish_use_subcommand -a " + std::string(c.word) +
                " -d " + quotedFish(c.summary) + "\n";
    }
    text += "complete -c greyloom-cli -n __fish_use_subcommand -a help -d 'shows the help'\n";
    text +=
        "complete -c greyloom-cli -n __fish_use_subcommand -a version -d 'prints the version'\n";
    text +=
        "complete -c greyloom-cli -n '__fish_seen_subcommand_from help' -a '" +
        commandsOf(kLut | kApply | kInfo | kHistogram | kMergeCommand | kAutoCommand | kProfile) +
        "'\n";
    text += "complete -c greyloom-cli -n '__fish_seen_subcommand_from " +
            commandsOf(kApply | kInfo | kHistogram | kMergeCommand | kProfile) + "' -F\n";
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        const OptionSpec& o = kOptions[i];
        std::string spelled = " -l " + std::string(o.name.substr(2));
        if (!o.alias.empty()) spelled += " -s " + std::string(o.alias.substr(1));
        const std::string described = " -d " + quotedFish(o.summary);
        if (o.kind == ValueKind::Words) {
            // The words may differ from command to command (--format).
            for (const CommandSpec& c : kCommands) {
                if ((o.commands & c.bit) == 0) continue;
                text += "complete -c greyloom-cli -n '__fish_seen_subcommand_from " +
                        std::string(c.word) + "'" + spelled + (i == kColors ? " -r -F" : " -x") +
                        " -a '" + joined(valueWords(static_cast<Slot>(i), c.bit), " ") + "'" +
                        described + "\n";
            }
            continue;
        }
        const char* takes = o.kind == ValueKind::None     ? ""
                            : o.kind == ValueKind::File   ? " -r -F"
                            : o.kind == ValueKind::Folder ? " -x -a '(__fish_complete_directories)'"
                                                          : " -x";
        text += "complete -c greyloom-cli -n '__fish_seen_subcommand_from " +
                commandsOf(o.commands) + "'" + spelled + takes + described + "\n";
    }
    for (const ParameterName& p : kParameterNames) {
        text += "complete -c greyloom-cli -n '__fish_seen_subcommand_from " +
                commandsOf(kOptions[p.slot].commands) + "' -l " + std::string(p.name.substr(2)) +
                " -x -d " + quotedFish("the position by its name, in " + std::string(p.modesText)) +
                "\n";
    }
    return text;
}

std::string manOptions() {
    std::string text;
    for (const OptionSpec& o : kOptions) {
        text += ".TP\n";
        if (!o.alias.empty()) text += "\\fB" + roff(o.alias) + "\\fR, ";
        text += "\\fB" + roff(o.name) + "\\fR";
        if (!o.metavar.empty()) text += " \\fI" + roff(o.metavar) + "\\fR";
        text += "\n";
        std::string paragraph(o.description.empty() ? o.summary : o.description);
        if (o.description.empty()) {
            paragraph[0] =
                static_cast<char>(std::toupper(static_cast<unsigned char>(paragraph[0])));
            paragraph += ".";
        }
        text += roff(paragraph) + " (" + commandsOf(o.commands) + ")\n";
    }
    text += ".TP\n";
    std::string names;
    for (const ParameterName& p : kParameterNames)
        listAppend(names, ", ", "\\fB" + roff(p.name) + "\\fR");
    text += names +
            "\nThe positions by the names of what they set, each in the modes where it "
            "means that (see MODES).\n";
    text += ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nPrints the help.\n";
    text += ".TP\n\\fB\\-V\\fR, \\fB\\-\\-version\\fR\nPrints the version.\n";
    return text;
}

}  // namespace greyloom::cli
