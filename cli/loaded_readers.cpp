// greyloom-cli's readers on the format libraries: the module greyloom-formats.so, loaded the first
// time a picture needs one. A run on BMP or PNM pictures then never maps the libraries (libtiff
// alone brings seven), which costs more than a small picture's whole conversion.

#include <dlfcn.h>

#include <string>

#include "io/files/program_modules.hpp"
#include "io/readers/library_readers.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

constexpr const char* kModule = "greyloom-formats.so";

const LibraryReaders* load(std::string& why) {
    void* module = openProgramModule(kModule, why);
    if (module == nullptr) return nullptr;
    using Entry = const LibraryReaders* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, "greyloom_library_readers"));
    if (entry == nullptr) {
        why = std::string(kModule) + " is not Greyloom's module of readers";
        return nullptr;
    }
    return entry();
}

}  // namespace

const LibraryReaders& libraryReaders() {
    static std::string why;
    static const LibraryReaders* const readers = load(why);
    if (readers == nullptr) {
        throw PictureError("the readers of " + formatList(true) + " cannot be loaded (" + why +
                               "); reinstall greyloom-cli",
                           ErrorKind::CannotRead);
    }
    return *readers;
}

}  // namespace greyloom
