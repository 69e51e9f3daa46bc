#include "io/files/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed) >> 3);
    return b;
}

class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST(AtomicFile, CommitWritesEveryPieceInOrder) {
    TempFolder dir;
    const fs::path target = dir / "out.bin";
    writeFile(target, Bytes{'o', 'l', 'd'});

    // Small pieces gather in the buffer, large ones bypass it; the order must survive both.
    const Bytes small = pattern(7, 1), large = pattern(300'000, 2), tail = pattern(40'000, 3);
    const Bytes rowA = pattern(6000, 4), rowB = pattern(3, 5);
    Bytes expected;
    {
        AtomicFile file(target);
        for (const Bytes* piece : {&small, &large, &small, &tail}) {
            file.write(*piece);
            expected.insert(expected.end(), piece->begin(), piece->end());
        }
        file.write(small);
        const std::span<const std::uint8_t> rows[] = {rowA, {}, rowB, rowA};
        file.writeGather(rows);
        for (const Bytes* piece : {&small, &rowA, &rowB, &rowA}) {
            expected.insert(expected.end(), piece->begin(), piece->end());
        }
        file.write(small);
        expected.insert(expected.end(), small.begin(), small.end());
        EXPECT_EQ(readFile(target), (Bytes{'o', 'l', 'd'})) << "replaced before commit";
        file.commit();
    }
    EXPECT_EQ(readFile(target), expected);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.bin"});
}

TEST(AtomicFile, WithoutCommitNothingChanges) {
    TempFolder dir;
    const fs::path existing = dir / "kept.bin";
    writeFile(existing, Bytes{1, 2, 3});
    {
        AtomicFile file(existing);
        file.write(pattern(200'000, 7));
    }
    {
        AtomicFile file(dir / "new.bin");
        file.write(pattern(10, 7));
    }
    EXPECT_EQ(readFile(existing), (Bytes{1, 2, 3}));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"kept.bin"});
}

TEST(AtomicFile, NothingCommitsAfterAFailedWrite) {
    TempFolder dir;
    const fs::path target = dir / "kept.bin";
    writeFile(target, Bytes{1, 2, 3});
    {
        AtomicFile file(target);
        {
            FileSizeLimit limit(4096);  // as a full disk would
            EXPECT_THROW(file.write(pattern(100'000, 3)), WriteError);
        }
        // The caller ignores the error: the partial content must still not replace the target.
        EXPECT_THROW(file.commit(), WriteError);
    }
    EXPECT_EQ(readFile(target), (Bytes{1, 2, 3}));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"kept.bin"});
}

TEST(AtomicFile, PermissionBits) {
    struct Case {
        const char* name;
        std::optional<mode_t> existingMode;  // empty: a new file
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {
        {"new, umask 022", std::nullopt, 022, 0644},
        {"new, umask 077", std::nullopt, 077, 0600},
        {"new, umask 0", std::nullopt, 0, 0666},
        {"replaced 0640 keeps its bits", 0640, 022, 0640},
        {"replaced 0606 ignores the umask", 0606, 077, 0606},
        {"replaced 0200 (write-only)", 0200, 022, 0200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path target = dir / "out.bin";
        if (c.existingMode) {
            writeFile(target, Bytes{9});
            ASSERT_EQ(::chmod(target.c_str(), *c.existingMode), 0);
        }
        {
            UmaskScope mask(c.umask);
            AtomicFile file(target);
            file.write(Bytes{1});
            file.commit();
        }
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
}

TEST(AtomicFile, SymlinkStaysAndTheFileBehindIsReplaced) {
    TempFolder dir;
    fs::create_directory(dir / "real");
    const fs::path real = dir / "real" / "picture.bmp";
    writeFile(real, Bytes{1});
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // Relative, so it must be resolved from the link's folder, not the working directory.
    const fs::path link = dir / "link.bmp";
    fs::create_symlink("real/picture.bmp", link);

    AtomicFile file(link);
    file.write(Bytes{2, 3});
    file.commit();

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), "real/picture.bmp");
    EXPECT_EQ(readFile(real), (Bytes{2, 3}));
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"link.bmp", "real"}));
    EXPECT_EQ(entries(dir / "real"), std::set<std::string>{"picture.bmp"});
}

TEST(AtomicFile, DanglingSymlinkCreatesTheFileItNames) {
    TempFolder dir;
    const fs::path link = dir / "link.bmp";
    fs::create_symlink("made.bmp", link);
    AtomicFile file(link);
    file.write(Bytes{5});
    file.commit();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(readFile(dir / "made.bmp"), Bytes{5});
}

TEST(AtomicFile, SymlinkLoopIsAnError) {
    TempFolder dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    EXPECT_THROW(AtomicFile(dir / "a"), WriteError);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a", "b"}));
}

// Both kinds of temporary file: nameless (where the file system allows) and named from the start.
class TemporaryKind : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { AtomicFile::setNamelessTemporaries(GetParam()); }
    void TearDown() override { AtomicFile::setNamelessTemporaries(true); }
};

TEST_P(TemporaryKind, CommitReplacesAndAbandonLeavesNoTrace) {
    TempFolder dir;
    writeFile(dir / "old.bin", Bytes{1});
    {
        AtomicFile file(dir / "old.bin");
        file.write(pattern(100'000, 1));
        file.commit();
    }
    {
        AtomicFile file(dir / "new.bin");
        file.write(pattern(100'000, 2));
    }
    EXPECT_EQ(readFile(dir / "old.bin"), pattern(100'000, 1));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"old.bin"});
}

TEST_P(TemporaryKind, NoTemporaryFileOutlivesAnInterrupt) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempFolder dir;
        writeFile(dir / "kept.bin", Bytes{1, 2, 3});
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Interrupted in the middle of writing both a replacement and a new file.
            AtomicFile replacement(dir / "kept.bin");
            replacement.write(pattern(300'000, 4));
            AtomicFile fresh(dir / "fresh.bin");
            fresh.write(pattern(300'000, 5));
            ::kill(::getpid(), signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the signal did not end the program";
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"kept.bin"});
        EXPECT_EQ(readFile(dir / "kept.bin"), (Bytes{1, 2, 3}));
    }
}

INSTANTIATE_TEST_SUITE_P(AtomicFile, TemporaryKind, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& kind) {
                             return kind.param ? "Nameless" : "Named";
                         });

TEST(AtomicFile, ASignalTheProgramHandlesItselfIsLeftToIt) {
    TempFolder dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGHUP, SIG_IGN);
        AtomicFile::setNamelessTemporaries(false);
        AtomicFile file(dir / "out.bin");
        file.write(pattern(1000, 6));
        ::kill(::getpid(), SIGHUP);
        file.commit();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(dir / "out.bin"), pattern(1000, 6));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.bin"});
}

TEST(AtomicFile, HopelessTargetsAreRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* name;
        const char* target;  // inside the test's folder
        const char* mentions;
    };
    const Case cases[] = {
        {"missing folder", "missing/out.bmp", "its folder does not exist"},
        {"folder is a file", "file/out.bmp", "Not a directory"},
        {"a directory", "folder", "Is a directory"},
        {"read-only file", "read-only.bmp", "read-only"},
        {"link to a missing folder", "dangling", "its folder does not exist"},
        {"empty name", "", "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        writeFile(dir / "file", Bytes{1});
        fs::create_directory(dir / "folder");
        writeFile(dir / "read-only.bmp", Bytes{2});
        ASSERT_EQ(::chmod((dir / "read-only.bmp").c_str(), 0444), 0);
        fs::create_symlink("missing/out.bmp", dir / "dangling");
        const std::set<std::string> before = entries(dir.path());
        const fs::path target = *c.target == '\0' ? fs::path() : dir / c.target;
        for (const bool early : {true, false}) {
            try {
                if (early) {
                    checkWritable(target);
                } else {
                    AtomicFile file(target);
                }
                ADD_FAILURE() << "accepted";
            } catch (const WriteError& e) {
                EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(entries(dir.path()), before);
    }
    TempFolder dir;
    writeFile(dir / "writable.bmp", Bytes{3});
    for (const fs::path& fine : {dir / "new.bmp", dir / "writable.bmp", fs::path("/dev/null")}) {
        EXPECT_NO_THROW(checkWritable(fine)) << fine;
    }
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"writable.bmp"});
}

// A pipe's ends, closed at the end of the test.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, buffer + n);
    return text;
}

TEST(AtomicFile, TargetsThatAreNotRegularFilesAreWrittenStraight) {
    const Bytes text{'g', 'r', 'a', 'y', '\n'};
    {
        AtomicFile file("/dev/null");
        file.write(text);
        file.commit();
        EXPECT_TRUE(file.direct());
    }
    // A pipe, by the names of its descriptor: what `-o /dev/stdout | next` gives.
    Pipe pipe;
    const std::string names[] = {"/dev/fd/" + std::to_string(pipe.fds[1]),
                                 "/proc/self/fd/" + std::to_string(pipe.fds[1])};
    for (const std::string& name : names) {
        AtomicFile file(name);
        file.write(text);
        file.commit();
    }
    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;
    EXPECT_EQ(readAll(pipe.fds[0]), "gray\ngray\n");

    // A file opened for appending (`>> log`), by its descriptor's name: appended to, not
    // replaced.
    TempFolder dir;
    writeFile(dir / "log", Bytes{'o', 'l', 'd', '\n'});
    struct stat before {};
    ASSERT_EQ(::stat((dir / "log").c_str(), &before), 0);
    const int fd = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    {
        AtomicFile file("/dev/fd/" + std::to_string(fd));
        file.write(text);
        file.commit();
    }
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "log").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(dir / "log"), (Bytes{'o', 'l', 'd', '\n', 'g', 'r', 'a', 'y', '\n'}));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"log"});

    // A descriptor open for reading only cannot take the output.
    const int readOnly = ::open("/dev/null", O_RDONLY);
    EXPECT_THROW(AtomicFile("/dev/fd/" + std::to_string(readOnly)), WriteError);
    ::close(readOnly);
}

}  // namespace
}  // namespace greyloom
