#pragma once
// Removal of temporary files when SIGINT, SIGTERM or SIGHUP ends the program (Ctrl+C, kill, a
// closed terminal), so that an interrupted write leaves nothing behind. The handler only calls
// unlink() on names recorded beforehand, then lets the signal end the program as it would have.

#include <filesystem>

namespace greyloom {

// Records `path` (made absolute) for removal and returns a ticket for forgetRemoval(), or -1
// when it cannot be recorded (too long, every place taken). The first call installs the handler
// for each of the three signals whose action is still the default; a program that handles or
// ignores one itself keeps its own action.
int removeOnSignal(const std::filesystem::path& path);
void forgetRemoval(int ticket);

}  // namespace greyloom
