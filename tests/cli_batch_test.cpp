// Runs the real greyloom-cli over several files at once: names, failures that do not stop the
// others, existing outputs, and an interrupted run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bmp_builder.hpp"
#include "cli_run.hpp"
#include "file_test_support.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// A width x height 24-bit BMP whose pixels vary with `seed`.
Bytes rgbBmp(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    return rgb24Bmp(
               w, h,
               [&](std::int32_t x, std::int32_t y) {
                   // Channel c of the pixel x of stored row s, as blue, green, red.
                   const auto s = static_cast<std::uint32_t>(h - 1 - y);
                   auto channel = [&](std::uint32_t c) {
                       return static_cast<std::uint8_t>(
                           (static_cast<std::uint32_t>(x) * (c + 1) + s * 7 + seed * 31) & 0xFF);
                   };
                   return Rgb{channel(2), channel(1), channel(0)};
               })
        .build();
}

// The last line of `text`, without its newline.
std::string lastLine(const std::string& text) {
    const std::string body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    return body.substr(body.rfind('\n') + 1);
}

std::vector<std::string> batchArgs(const fs::path& outDir, std::vector<std::string> extra,
                                   const std::vector<fs::path>& files) {
    std::vector<std::string> args{"apply", "--mode", "binary-in", "--b", "40", "--c", "180"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--out-dir", outDir.string()});
    for (const fs::path& f : files) args.push_back(f.string());
    return args;
}

// What the one-file apply writes for `input` with the mapping of batchArgs.
Bytes singleApply(const fs::path& input, const fs::path& scratch) {
    const CliRun run = runCli({"apply", "--overwrite", "--mode", "binary-in", "--b", "40", "--c",
                               "180", input.string(), scratch.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return readFile(scratch);
}

TEST(CliBatch, WritesEveryFileUnderItsOwnName) {
    TempFolder in, out, scratch;
    writeFile(in / "a.bmp", rgbBmp(5, 3, 1));
    writeFile(in / "b.dib", rgbBmp(1, 1, 2));
    fs::create_directory(in / "sub");
    writeFile(in / "sub" / "c.BMP", rgbBmp(17, 9, 3));
    const std::vector<fs::path> files{in / "a.bmp", in / "b.dib", in / "sub" / "c.BMP"};

    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> names;  // of the outputs, in the order of `files`
    };
    const Case cases[] = {
        // The name says the format: BMP data always end in .bmp.
        {{}, {"a.bmp", "b.bmp", "c.bmp"}},
        {{"-j", "1"}, {"a.bmp", "b.bmp", "c.bmp"}},
        {{"--format", "png"}, {"a.png", "b.png", "c.png"}},
        {{"-j", "3", "--ext", "bmp"}, {"a.bmp", "b.bmp", "c.bmp"}},
        {{"--ext", ".bmp", "-j", "64"}, {"a.bmp", "b.bmp", "c.bmp"}},
        {{"--ext", "png"}, {"a.png", "b.png", "c.png"}},
        {{"--ext", "PNG"}, {"a.PNG", "b.PNG", "c.PNG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        fs::remove_all(out.path());
        fs::create_directory(out.path());
        const CliRun run = runCli(batchArgs(out.path(), c.options, files));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        // Not a terminal: no progress bar, only the counts.
        EXPECT_EQ(run.err, "greyloom-cli: 3 succeeded, 0 failed\n");
        EXPECT_EQ(entries(out.path()), std::set<std::string>(c.names.begin(), c.names.end()));
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(c.names[i]);
            // The one-file apply chooses the format by the name too.
            const fs::path one =
                scratch / fs::path("one").replace_extension(fs::path(c.names[i]).extension());
            EXPECT_EQ(readFile(out / c.names[i]), singleApply(files[i], one));
        }
    }
}

// Two batches into one folder at once, without --overwrite: each output is written by exactly
// one of them, and the other reports it as existing.
std::string numbered(int i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".bmp";
    return name;
}

TEST(CliBatch, TwoBatchesIntoOneFolderNeverReplaceEachOther) {
    TempFolder a, b, out, refs;
    constexpr int kFiles = 200;
    std::vector<std::string> argsA, argsB;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = numbered(i);
        writeFile(a / name, rgbBmp(7, 5, 1));
        writeFile(b / name, rgbBmp(7, 5, 2));
        argsA.push_back((a / name).string());
        argsB.push_back((b / name).string());
    }
    const auto batch = [&](const std::vector<std::string>& files) {
        std::vector<std::string> args{
            "apply", "--mode",    "binary-in",        "--b", "40", "--c", "180", "-j",
            "2",     "--out-dir", out.path().string()};
        args.insert(args.end(), files.begin(), files.end());
        return args;
    };
    CliProcess first(batch(argsA)), second(batch(argsB));
    const CliRun one = first.wait(), two = second.wait();
    // The last line: "greyloom-cli: N succeeded, M failed".
    const auto succeeded = [](const CliRun& run) {
        const std::size_t at = run.err.rfind(": ");
        return at == std::string::npos ? -1 : std::atoi(run.err.c_str() + at + 2);
    };
    EXPECT_EQ(succeeded(one) + succeeded(two), kFiles) << one.err << two.err;
    const Bytes fromA = singleApply(a / "f0.bmp", refs / "a.bmp");
    const Bytes fromB = singleApply(b / "f0.bmp", refs / "b.bmp");
    ASSERT_NE(fromA, fromB);
    int byA = 0, byB = 0;
    for (int i = 0; i < kFiles; ++i) {
        const Bytes written = readFile(out / numbered(i));
        byA += written == fromA;
        byB += written == fromB;
    }
    EXPECT_EQ(byA, succeeded(one));
    EXPECT_EQ(byB, succeeded(two));
    EXPECT_EQ(entries(out.path()).size(), static_cast<std::size_t>(kFiles));
}

// An output that is its own input is replaced only in a batch of that one file with --overwrite.
TEST(CliBatch, AnInputIsReplacedOnlyAloneAndWhenAsked) {
    TempFolder dir;
    writeFile(dir / "a.bmp", rgbBmp(3, 2, 1));
    writeFile(dir / "b.bmp", rgbBmp(3, 2, 2));
    const Bytes a = readFile(dir / "a.bmp"), b = readFile(dir / "b.bmp");
    const CliRun two =
        runCli(batchArgs(dir.path(), {"--overwrite"}, {dir / "a.bmp", dir / "b.bmp"}));
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.err.find("its output is the file itself"), std::string::npos) << two.err;
    EXPECT_EQ(readFile(dir / "a.bmp"), a);
    EXPECT_EQ(readFile(dir / "b.bmp"), b);
    const CliRun asked = runCli(batchArgs(dir.path(), {}, {dir / "a.bmp"}));
    EXPECT_EQ(asked.status, 1);
    EXPECT_EQ(readFile(dir / "a.bmp"), a);
    const CliRun one = runCli(batchArgs(dir.path(), {"--overwrite"}, {dir / "a.bmp"}));
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(readFile(dir / "a.bmp"), a);
}

TEST(CliBatch, BadFilesAreReportedAndTheOthersWritten) {
    TempFolder in, out;
    const Bytes good = rgbBmp(6, 4, 5);
    writeFile(in / "good1.bmp", good);
    writeFile(in / "good2.bmp", rgbBmp(3, 7, 6));
    writeFile(in / "truncated.bmp", Bytes(good.begin(), good.begin() + 70));
    writeFile(in / "text.bmp", Bytes{'h', 'e', 'l', 'l', 'o'});

    struct Failure {
        fs::path file;
        std::string reason;  // a word of the reason
    };
    const Failure failures[] = {
        {in / "missing.bmp", "No such file"},
        {in / "truncated.bmp", "truncated"},
        {in / "text.bmp", "BM"},
    };
    std::vector<fs::path> files{in / "good1.bmp"};
    for (const Failure& f : failures) files.push_back(f.file);
    files.push_back(in / "good2.bmp");

    const CliRun run = runCli(batchArgs(out.path(), {"-j", "2"}, files));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lastLine(run.err), "greyloom-cli: 2 succeeded, 3 failed");
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.file);
        const std::size_t at = run.err.find(f.file.string() + ": ");
        ASSERT_NE(at, std::string::npos) << run.err;
        const std::size_t begin = run.err.rfind('\n', at) + 1;  // npos + 1 is 0
        const std::string line = run.err.substr(begin, run.err.find('\n', at) - begin);
        EXPECT_EQ(line.rfind("greyloom-cli: ", 0), 0u) << line;
        EXPECT_NE(line.find(f.reason), std::string::npos) << line;
    }
    EXPECT_EQ(entries(out.path()), (std::set<std::string>{"good1.bmp", "good2.bmp"}));
}

TEST(CliBatch, ExistingOutputIsReplacedOnlyWithOverwrite) {
    TempFolder in, out, scratch;
    writeFile(in / "a.bmp", rgbBmp(4, 4, 7));
    const Bytes old{'o', 'l', 'd'};
    struct Case {
        std::vector<std::string> options;
        int status;
        bool replaced;
    };
    const Case cases[] = {
        {{}, 1, false},
        {{"--overwrite"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        writeFile(out / "a.bmp", old);
        const CliRun run = runCli(batchArgs(out.path(), c.options, {in / "a.bmp"}));
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.replaced) {
            EXPECT_EQ(readFile(out / "a.bmp"), singleApply(in / "a.bmp", scratch / "one.bmp"));
            EXPECT_EQ(run.err, "greyloom-cli: 1 succeeded, 0 failed\n");
        } else {
            EXPECT_EQ(readFile(out / "a.bmp"), old);
            EXPECT_NE(run.err.find((out / "a.bmp").string() + " exists"), std::string::npos)
                << run.err;
            EXPECT_EQ(lastLine(run.err), "greyloom-cli: 0 succeeded, 1 failed");
        }
        EXPECT_EQ(entries(out.path()), std::set<std::string>{"a.bmp"});
    }
}

// In its own folder with --ext, one file's output can be another file of the batch: that file
// is converted in place, never replaced by the other's picture.
TEST(CliBatch, OutputThatIsAnotherInputIsRefused) {
    TempFolder in, scratch;
    writeFile(in / "p.bmp", rgbBmp(4, 3, 1));
    writeFile(in / "p.png", rgbBmp(5, 2, 2));  // a BMP by content
    writeFile(scratch / "p.png", readFile(in / "p.png"));
    const CliRun run = runCli(
        batchArgs(in.path(), {"--overwrite", "--ext", "png"}, {in / "p.bmp", in / "./p.png"}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find((in / "p.bmp").string() + ": its output"), std::string::npos) << run.err;
    // p.png's own output is p.png: in a batch of two, not even --overwrite replaces an input.
    EXPECT_EQ(lastLine(run.err), "greyloom-cli: 0 succeeded, 2 failed");
    EXPECT_EQ(readFile(in / "p.png"), readFile(scratch / "p.png"));
}

TEST(CliBatch, FilesThatFitTheMemoryLimitOnlyOneByOneAreAllWritten) {
    TempFolder in, out;
    std::vector<fs::path> files;
    for (std::uint32_t i = 0; i < 6; ++i) {
        files.push_back(in / ("p" + std::to_string(i) + ".bmp"));
        writeFile(files.back(), rgbBmp(100, 100, i));  // 10000 bytes of gray levels each
    }
    const CliRun run = runCli(batchArgs(out.path(), {"-j", "6", "--max-memory", "15000"}, files));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "greyloom-cli: 6 succeeded, 0 failed\n");
    EXPECT_EQ(entries(out.path()).size(), files.size());
}

// A missing output folder is made with its parents; one that cannot be made fails at once.
TEST(CliBatch, MissingOutputFolderIsMade) {
    TempFolder in;
    writeFile(in / "a.bmp", rgbBmp(2, 2, 8));
    const CliRun made = runCli(batchArgs(in / "new" / "deeper", {}, {in / "a.bmp"}));
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::is_regular_file(in / "new" / "deeper" / "a.bmp"));
    writeFile(in / "file", Bytes{1});
    const CliRun run = runCli(batchArgs(in / "file" / "nowhere", {}, {in / "a.bmp"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find((in / "file" / "nowhere").string()), std::string::npos) << run.err;
}

// --skip-existing leaves outputs that exist and counts them; --files-from takes the inputs from
// a list, a line each or NUL-separated with --null, "-" being standard input.
TEST(CliBatch, SkipsExistingOutputsAndTakesListsOfFiles) {
    TempFolder in, out;
    for (const char* name : {"a.bmp", "b.bmp", "c d.bmp"}) writeFile(in / name, rgbBmp(3, 2, 4));
    writeFile(out / "a.bmp", Bytes{'o', 'l', 'd'});
    const std::string list = (in / "b.bmp").string() + "\n\n" + (in / "c d.bmp").string() + "\n";
    writeFile(in / "list", Bytes(list.begin(), list.end()));
    const CliRun skipped = runCli(batchArgs(
        out.path(), {"--skip-existing", "--files-from", (in / "list").string()}, {in / "a.bmp"}));
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(skipped.err, "greyloom-cli: 2 succeeded, 0 failed, 1 skipped (they exist)\n");
    EXPECT_EQ(readFile(out / "a.bmp"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entries(out.path()), (std::set<std::string>{"a.bmp", "b.bmp", "c d.bmp"}));

    TempFolder again;
    const std::string script =
        "printf '%s\\0%s\\0' " + (in / "a.bmp").string() + " '" + (in / "c d.bmp").string() +
        "' | $CLI apply --files-from - --null --out-dir " + again.path().string();
    const CliRun nulls = runShell(in.path(), script);
    EXPECT_EQ(nulls.status, 0) << nulls.err;
    EXPECT_EQ(entries(again.path()), (std::set<std::string>{"a.bmp", "c d.bmp"}));
    EXPECT_EQ(
        runCli(batchArgs(again.path(), {"--skip-existing", "--overwrite"}, {in / "a.bmp"})).status,
        2);
}

TEST(CliBatch, InterruptedRunLeavesOnlyCompleteFiles) {
    TempFolder in, out, scratch;
    // Many names for one picture: a long run that costs no disk space.
    writeFile(in / "p.bmp", rgbBmp(1200, 1000, 9));
    constexpr int kFiles = 400;
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%d.bmp", i);  // GCC 12 warns falsely on "p" + ...
        files.push_back(in / name);
        fs::create_hard_link(in / "p.bmp", files.back());
    }
    const Bytes expected = singleApply(in / "p.bmp", scratch / "one.bmp");

    CliProcess batch(batchArgs(out.path(), {"-j", "2"}, files));
    // Stop it once it has written something, so files are in flight.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (entries(out.path()).size() < 2 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::kill(batch.pid(), SIGINT), 0);
    const CliRun run = batch.wait();

    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    const std::set<std::string> names = entries(out.path());
    EXPECT_LT(names.size(), static_cast<std::size_t>(kFiles));
    std::string counts = "greyloom-cli: stopped: ";
    counts.append(std::to_string(names.size())).append(" succeeded, 0 failed, ");
    counts.append(std::to_string(kFiles - names.size())).append(" not done");
    EXPECT_EQ(lastLine(run.err), counts);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.starts_with('.')) << "a temporary file is left";
        EXPECT_EQ(readFile(out / name), expected);
    }
}

}  // namespace
}  // namespace greyloom

namespace greyloom {
namespace {

// Files of one name from several folders: never two to one output, within a run or across runs.
TEST(CliBatch, OneNameFromTwoFoldersNeverLosesAPicture) {
    TempFolder in, out;
    fs::create_directories(in / "a");
    fs::create_directories(in / "b");
    writeFile(in / "a" / "x.bmp", rgbBmp(3, 2, 1));
    writeFile(in / "b" / "x.bmp", rgbBmp(5, 2, 2));  // another size: written in one clock tick,
                                                     // the two may share their time

    // Within a run: refused before anything is written, naming both.
    const CliRun both =
        runShell(in.path(), "$CLI apply --out-dir " + out.path().string() + " a/x.bmp b/x.bmp");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("a/x.bmp"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("b/x.bmp"), std::string::npos) << both.err;
    EXPECT_TRUE(entries(out.path()).empty());

    // --keep-folders keeps them apart; names that leave the folder are refused.
    const CliRun kept = runShell(in.path(), "$CLI apply --keep-folders --out-dir " +
                                                out.path().string() + " a/x.bmp ./b/x.bmp");
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_TRUE(fs::is_regular_file(out / "a" / "x.bmp"));
    EXPECT_TRUE(fs::is_regular_file(out / "b" / "x.bmp"));
    for (const std::string& name : {(in / "a" / "x.bmp").string(), std::string("a/../b/x.bmp")}) {
        SCOPED_TRACE(name);
        const CliRun refused = runShell(in.path(), "$CLI apply --keep-folders --out-dir " +
                                                       (out / "other").string() + " " + name);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("--keep-folders"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(out / "other" / "x.bmp"));
    }

    // Across runs, as GNU parallel gives them: a PNG says which file it was made from, so
    // --skip-existing skips only that file's own output.
    const std::string run =
        "$CLI apply --skip-existing --ext png --out-dir " + (out / "png").string() + " ";
    ASSERT_EQ(runShell(in.path(), run + "a/x.bmp").status, 0);
    const Bytes first = readFile(out / "png" / "x.png");
    const CliRun again = runShell(in.path(), run + "a/x.bmp");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("1 skipped"), std::string::npos) << again.err;
    const CliRun other = runShell(in.path(), run + "b/x.bmp");
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("b/x.bmp"), std::string::npos) << other.err;
    EXPECT_NE(other.err.find("made from x.bmp"), std::string::npos) << other.err;
    // The source changed since: its old output is no longer taken as done.
    writeFile(in / "a" / "x.bmp", rgbBmp(7, 2, 3));
    EXPECT_EQ(runShell(in.path(), run + "a/x.bmp").status, 1);
    EXPECT_EQ(readFile(out / "png" / "x.png"), first);
}

}  // namespace
}  // namespace greyloom

namespace greyloom {
namespace {

// The progress bar is drawn on a terminal that moves its cursor, and never on a dumb one, whose
// log would fill with a line of escape codes a file.
TEST(CliBatch, TheProgressBarIsDrawnOnlyWhereItCanBeRedrawn) {
    TempFolder in;
    std::string files;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        writeFile(in / name, rgbBmp(3, 2, 4));
        files += std::string(" ") + name;
    }
    // script(1) runs the batch on a terminal of its own and prints what it showed.
    const auto shown = [&](const std::string& term, const std::string& out) {
        return runShell(in.path(), "TERM=" + term + " script -qec '$CLI apply --out-dir " + out +
                                       files + "' /dev/null");
    };
    const CliRun dumb = shown("dumb", "dumb");
    ASSERT_EQ(dumb.status, 0) << dumb.err;
    EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
    EXPECT_NE(dumb.out.find("3 succeeded, 0 failed"), std::string::npos) << dumb.out;
    const CliRun smart = shown("xterm", "smart");
    ASSERT_EQ(smart.status, 0) << smart.err;
    EXPECT_NE(smart.out.find("\r\x1b[K"), std::string::npos) << smart.out;
    // --quiet: nothing at all on a terminal when every file is written.
    const CliRun quiet = runShell(in.path(),
                                  "TERM=xterm script -qec '$CLI apply --quiet --auto "
                                  "--out-dir quiet" +
                                      files + "' /dev/null");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
}

// --quiet tells only what failed: the failure and the counts, no report of --auto's choice.
TEST(CliBatch, QuietTellsOnlyWhatFailed) {
    TempFolder in, out;
    writeFile(in / "a.bmp", rgbBmp(3, 2, 4));
    writeFile(in / "bad.bmp", Bytes{'B', 'M', 0, 0});
    const CliRun run = runCli({"apply", "--quiet", "--auto", "--out-dir", out.path().string(),
                               (in / "a.bmp").string(), (in / "bad.bmp").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::exists(out / "a.bmp"));
    EXPECT_EQ(run.err.find("--auto chose"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("bad.bmp"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 succeeded, 1 failed"), std::string::npos) << run.err;
    const CliRun single =
        runCli({"apply", "-q", "--auto", (in / "a.bmp").string(), (out / "b.bmp").string()});
    EXPECT_EQ(single.status, 0);
    EXPECT_EQ(single.err, "");
}

}  // namespace
}  // namespace greyloom
