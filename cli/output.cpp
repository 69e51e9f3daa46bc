/*
 * Builds the text the command line prints and sends it to the standard streams. Failures pass from
 * a catch block through currentFailure, which words them as one line for printError. Results are
 * built as JSON by the recursive jsonValue, which jsonText and jsonLines wrap with line breaks,
 * and go out through printOut. When printOut returns false, standardOutputFailed reports the
 * reason from errno, so it must be called before anything else changes errno.
 */
#include "cli/output.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "picture/display_name.hpp"
#include "picture/picture_error.hpp"

namespace greyloom::cli {
namespace {

constexpr std::string_view kStandardStream = "-";

// The reason, led by the file's name unless it names the file already ("cannot open NAME: ...").
std::string named(const std::filesystem::path& file, std::string_view reason) {
    const std::string name = nameOf(file);
    // The leading space and trailing colon keep a short name from matching inside a longer word:
    // for a.png, "cannot open a.png: denied" is returned unchanged, while "bad header" becomes
    // "a.png: bad header".
    if (reason.find(" " + name + ": ") != std::string_view::npos) return std::string(reason);
    return name + ": " + std::string(reason);
}

}  // namespace

bool isStandard(const std::filesystem::path& file) { return file.native() == kStandardStream; }

std::string nameOf(const std::filesystem::path& file) {
    return isStandard(file) ? "standard input" : displayName(file);
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    // The weak form also accepts a path whose last parts do not exist yet, such as an output still
    // to be written.
    std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : file;
}

std::string currentFailure(const std::filesystem::path& input) {
    try {
        // Rethrows the exception being handled so its type picks the wording; outside a catch
        // block this would terminate the program.
        throw;
    } catch (const PictureError& e) {
        return named(input, e.what());
    } catch (const WriteError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return nameOf(input) + ": not enough memory";
    } catch (const std::exception& e) {
        return named(input, e.what());
    } catch (...) {
        return named(input, "unexpected error");
    }
}

void printError(std::string_view message) {
    std::string line = "greyloom-cli: ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool printOut(std::string_view text) {
    // Output is buffered, so a full disk may show only at the flush.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

int standardOutputFailed() {
    printError(std::string("cannot write standard output: ") + std::strerror(errno));
    return kExitFileError;
}

std::string jsonValue(const nlohmann::ordered_json& json, bool tight) {
    if (json.is_object()) {
        std::string text = "{";
        for (auto it = json.begin(); it != json.end(); ++it) {
            if (it != json.begin()) text += ", ";
            // The key becomes a JSON string too, so it is escaped like a value.
            text += jsonValue(it.key()) + ": " + jsonValue(it.value(), tight);
        }
        return text + "}";
    }
    if (json.is_array()) {
        std::string text = "[";
        for (std::size_t i = 0; i < json.size(); ++i) {
            if (i > 0) text += tight ? "," : ", ";
            text += jsonValue(json[i], tight);
        }
        return text + "]";
    }
    if (json.is_number_float()) {
        // 255, not the library's 255.0: the shortest text that reads back as the same double.
        std::array<char, 32> buffer{};
        const double value = json.get<double>();
        const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        // Infinities and NaN have no JSON form; they fall through to dump, which writes null.
        if (ec == std::errc{} && std::isfinite(value)) return std::string(buffer.data(), end);
    }
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string jsonText(const nlohmann::ordered_json& json) { return jsonValue(json) + "\n"; }

std::string jsonLines(const nlohmann::ordered_json& array) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < array.size(); ++i) {
        text += jsonValue(array[i]);
        // No comma follows the last item; an empty array gives "[" and "]" on two lines.
        text += i + 1 < array.size() ? ",\n" : "\n";
    }
    return text + "]\n";
}

}  // namespace greyloom::cli
