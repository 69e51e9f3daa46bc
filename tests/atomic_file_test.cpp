#include "files/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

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

}  // namespace
}  // namespace greyloom
