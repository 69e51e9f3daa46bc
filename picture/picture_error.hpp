#pragma once

#include <stdexcept>
#include <string>

namespace greyloom {

// A picture file that cannot be read truthfully; what() says precisely why.
class PictureError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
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
