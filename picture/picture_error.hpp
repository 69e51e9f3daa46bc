#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace greyloom {

// What kind of refusal a PictureError is, beside the words that say it: callers and tests act
// on the kind, never on the message.
enum class ErrorKind : std::uint8_t {
    Corrupt,      // the file says something impossible, or contradicts itself
    Truncated,    // the file ends before what it says it holds
    Unsupported,  // a file (or a page of it) of a kind Greyloom does not read
    TooLarge,     // it needs more memory than the limit allows, or than there is
    CannotRead,   // the system does not let it be read (missing, not allowed, no decoder)
};
inline constexpr int kErrorKindCount = 5;

// "corrupt", "truncated", "unsupported", "too large", "cannot read".
std::string_view errorKindName(ErrorKind kind);

// A picture file that cannot be read truthfully; what() says precisely why.
class PictureError : public std::runtime_error {
  public:
    explicit PictureError(const std::string& what, ErrorKind kind = ErrorKind::Corrupt)
        : std::runtime_error(what), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

  private:
    ErrorKind kind_;
};

// A file that could not be written; what() names the file and the system's reason.
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that was not written because one of that name exists and was to be kept.
class FileExists : public WriteError {
  public:
    using WriteError::WriteError;
};

// A read stopped on request (ReadOptions::cancel) before it was complete.
class ReadCancelled : public std::runtime_error {
  public:
    ReadCancelled() : std::runtime_error("the read was cancelled") {}
};

}  // namespace greyloom
