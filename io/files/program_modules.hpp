#pragma once
// Greyloom's own modules, found where the program is: in the folder it is installed with
// (GREYLOOM_MODULES_RELATIVE from the program's folder), beside the program, or, for a program
// that itself lies in the build tree, in the tree's folder of modules. Never through a search
// path.

#include <filesystem>
#include <string>

namespace greyloom {

// dlopen()'s handle for module `name`, or nullptr with the reason in `why`.
void* openProgramModule(const std::string& name, std::string& why);

// Where Greyloom's file `name` (a module, the helper program) is for this program, found as
// modules are; empty with the reason in `why` when it is nowhere.
std::filesystem::path programFile(const std::string& name, std::string& why);

// For a library loaded into another program (the Python module): the folder its modules are in,
// looked in first. Set once, before any picture is read.
void useProgramModulesFrom(const std::filesystem::path& folder);

}  // namespace greyloom
