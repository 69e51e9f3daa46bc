#include "picture/picture_error.hpp"

namespace greyloom {

std::string_view errorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Corrupt:
            return "corrupt";
        case ErrorKind::Truncated:
            return "truncated";
        case ErrorKind::Unsupported:
            return "unsupported";
        case ErrorKind::TooLarge:
            return "too large";
        case ErrorKind::CannotRead:
            return "cannot read";
    }
    return "corrupt";
}

}  // namespace greyloom
