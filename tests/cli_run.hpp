#pragma once
// Runs the real greyloom-cli as a child process, its standard output and error captured in files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "file_test_support.hpp"

extern char** environ;

namespace greyloom::testing_support {

struct CliRun {
    int status = -1;  // the exit status, or 128 + the signal that ended the program
    std::string out;
    std::string err;
};

// A running greyloom-cli; wait() collects what it printed and how it ended.
class CliProcess {
  public:
    explicit CliProcess(const std::vector<std::string>& args) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT, 0600);
        std::vector<std::string> all{GREYLOOM_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, GREYLOOM_CLI_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << GREYLOOM_CLI_PATH;
            pid_ = 0;
        }
    }
    ~CliProcess() {
        if (pid_ != 0) wait();
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }

    CliRun wait() {
        CliRun run;
        if (pid_ == 0) return run;
        int wstatus = 0;
        while (waitpid(pid_, &wstatus, 0) < 0) {
        }
        pid_ = 0;
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        const Bytes out = readFile(outPath()), err = readFile(errPath());
        run.out.assign(out.begin(), out.end());
        run.err.assign(err.begin(), err.end());
        return run;
    }

  private:
    std::string outPath() const { return capture_ / "stdout"; }
    std::string errPath() const { return capture_ / "stderr"; }

    TempFolder capture_;
    pid_t pid_ = 0;
};

inline CliRun runCli(const std::vector<std::string>& args) { return CliProcess(args).wait(); }

}  // namespace greyloom::testing_support
