#pragma once
// Runs the real greyloom-cli as a child process, its standard output and error captured in files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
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
    // `program` runs with `env` added to the environment.
    explicit CliProcess(const std::vector<std::string>& args,
                        const std::string& program = GREYLOOM_CLI_PATH,
                        std::vector<std::string> env = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT, 0600);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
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

// Runs `script` with /bin/sh in `folder`, where $CLI names the program: pipes, redirects and
// named pipes as a user's shell makes them. A run that hangs ends after 20 seconds (status 124).
inline CliRun runShell(const std::filesystem::path& folder, const std::string& script) {
    return CliProcess({"20", "/bin/sh", "-c", "cd '" + folder.string() + "' || exit 99\n" + script},
                      "/usr/bin/timeout", {std::string("CLI=") + GREYLOOM_CLI_PATH})
        .wait();
}

}  // namespace greyloom::testing_support
