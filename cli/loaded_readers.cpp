// greyloom-cli's readers on the format libraries: the module greyloom-formats.so, loaded the first
// time a picture needs one. A run on BMP or PNM pictures then never maps the libraries (libtiff
// alone brings seven), which costs more than a small picture's whole conversion.

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "io/library_readers.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

constexpr const char* kModule = "greyloom-formats.so";

// The module installed with the program (GREYLOOM_FORMATS_RELATIVE from its folder), else the one
// beside it in a build tree. Never one found through a search path: only these two places count.
const LibraryReaders* load(std::string& why) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        why = "cannot find the program's own folder: " + ec.message();
        return nullptr;
    }
    const std::filesystem::path folder = program.parent_path();
    why = "no " + std::string(kModule) + " beside " + program.string();
    for (const std::filesystem::path& candidate :
         {folder / GREYLOOM_FORMATS_RELATIVE / kModule, folder / kModule}) {
        if (!std::filesystem::exists(candidate, ec)) continue;
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            why = ::dlerror();
            continue;
        }
        using Entry = const LibraryReaders* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(module, "greyloom_library_readers"));
        if (entry == nullptr) {
            why = candidate.string() + " is not Greyloom's module of readers";
            ::dlclose(module);
            continue;
        }
        return entry();  // kept open: its code runs until the program ends
    }
    return nullptr;
}

}  // namespace

const LibraryReaders& libraryReaders() {
    static std::string why;
    static const LibraryReaders* const readers = load(why);
    if (readers == nullptr) {
        throw PictureError("the readers of PNG, JPEG, TIFF, GIF and WebP cannot be loaded (" + why +
                           "); reinstall greyloom-cli");
    }
    return *readers;
}

}  // namespace greyloom
