#pragma once
// What greyloom-cli says and how it ends: exit statuses, messages on standard error that name
// the file concerned, and text on standard output.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace greyloom::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitUsage = 2;

// "-" as a file: standard input (an INPUT) or standard output (an OUTPUT).
bool isStandard(const std::filesystem::path& file);

// How messages name a file: quoted if it holds control characters; "-" is standard input.
std::string nameOf(const std::filesystem::path& file);

// The file `path` names, however it is spelled; the path itself if it cannot be resolved.
std::filesystem::path resolved(const std::filesystem::path& path);

// Inside a catch block: the exception as one line that names `input` or the file written.
std::string currentFailure(const std::filesystem::path& input);

// "greyloom-cli: " and the message, as one line on standard error.
void printError(std::string_view message);

// False when standard output cannot take the text (a closed pipe, a full disk).
bool printOut(std::string_view text);

// JSON on one line as greyloom-cli has always written it ({"key": value, ...}, [a, b]; with
// `tight`, arrays as [a,b]): the library writes each value (strings escaped, text that is no
// UTF-8 replaced, never refused), numbers in the shortest form that reads back the same.
std::string jsonValue(const nlohmann::ordered_json& json, bool tight = false);
// The same and a line break.
std::string jsonText(const nlohmann::ordered_json& json);
// Several objects as one array, an object a line.
std::string jsonLines(const nlohmann::ordered_json& array);

// Says that standard output failed, with the system's reason; returns kExitFileError.
int standardOutputFailed();

}  // namespace greyloom::cli
