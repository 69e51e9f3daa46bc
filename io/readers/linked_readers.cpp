#include "io/readers/library_readers.hpp"

namespace greyloom {

const LibraryReaders& libraryReaders() { return *greyloom_library_readers(); }

}  // namespace greyloom
