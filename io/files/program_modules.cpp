/*
 * Finds a named file near the running program and, for modules, loads it with dlopen(). Both
 * lookups walk the same ordered list from candidatesFor(), which writes a reason into `why` before
 * anything is tried, so only the returned value tells success from failure.
 */
#include "io/files/program_modules.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace greyloom {

namespace {

std::filesystem::path& givenFolder() {
    static std::filesystem::path folder;
    return folder;
}

std::vector<std::filesystem::path> candidatesFor(const std::string& name, std::string& why) {
    // A given folder is the sole candidate; the places beside the program are not tried after it.
    if (!givenFolder().empty()) {
        why = "no " + name + " in " + givenFolder().string();
        return {givenFolder() / name};
    }
    std::error_code ec;
    // The kernel's link to the running executable, so neither the working directory nor argv[0]
    // matters.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        why = "cannot find the program's own folder: " + ec.message();
        return {};
    }
    const std::filesystem::path folder = program.parent_path();
    std::vector<std::filesystem::path> candidates = {folder / GREYLOOM_MODULES_RELATIVE / name,
                                                     folder / name};
    // The build tree's modules serve only the programs built there.
    const std::filesystem::path tree = GREYLOOM_BUILD_TREE;
    // Compares whole path components: a tree /a/build holds /a/build/bin/x but not /a/build2/x.
    if (std::mismatch(tree.begin(), tree.end(), program.begin(), program.end()).first == tree.end())
        candidates.push_back(std::filesystem::path(GREYLOOM_BUILD_MODULES) / name);
    why = "no " + name + " beside " + program.string();
    return candidates;
}

}  // namespace

void useProgramModulesFrom(const std::filesystem::path& folder) { givenFolder() = folder; }

void* openProgramModule(const std::string& name, std::string& why) {
    std::error_code ec;
    for (const std::filesystem::path& candidate : candidatesFor(name, why)) {
        if (!std::filesystem::exists(candidate, ec)) continue;
        // RTLD_NOW makes an unresolved symbol fail here, not at a later call. After a failure the
        // next candidate is tried, and `why` keeps the last error.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) return module;  // kept open: its code runs until the program ends
        why = ::dlerror();
    }
    return nullptr;
}

std::filesystem::path programFile(const std::string& name, std::string& why) {
    std::error_code ec;
    for (const std::filesystem::path& candidate : candidatesFor(name, why))
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    return {};
}

}  // namespace greyloom
