#include "cli/batch.hpp"

#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/convert.hpp"
#include "cli/output.hpp"
#include "io/readers/picture_reader.hpp"
#include "mapping/transfer.hpp"
#include "picture/display_name.hpp"
#include "picture/parallel.hpp"

namespace greyloom::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The signal that asked the batch to stop, or 0, and the same as a flag that stops the reads
// in flight. Set from a signal handler, hence lock-free.
std::atomic<int> stopSignal{0};
std::atomic<bool> stopNow{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void requestStop(int signal) {
    stopSignal.store(signal, std::memory_order_relaxed);
    stopNow.store(true, std::memory_order_relaxed);
}

bool stopRequested() { return stopNow.load(std::memory_order_relaxed); }

// Ctrl+C and SIGTERM only ask the batch to stop while it runs; a signal that was ignored when
// the program started (a background job) stays ignored.
class StopSignals {
  public:
    StopSignals() {
        stopSignal.store(0);
        stopNow.store(false);
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
        }
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &old_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};
    std::array<struct sigaction, 2> old_{};
};

// The bar redraws itself in place, which only a terminal that moves its cursor shows as one
// line: not a file or a pipe, nor a dumb terminal (an editor's shell, a CI log), where each
// redraw would be another line of escape codes.
bool barDrawn() {
    if (::isatty(STDERR_FILENO) != 1) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// Skipped: not done, the batch being stopped; Kept: --skip-existing found the output there.
enum class Outcome { Pending, Written, Failed, Skipped, Kept };

struct Task {
    fs::path input;
    fs::path output;
    std::string refusal;  // why the task fails before it starts, or empty
    std::uint64_t page = 0;
    bool collides = false;  // another input has the same output: the batch is refused
};

// The gray pictures of the files in flight share one memory limit: a file whose picture does
// not fit beside the others waits for them, so that N files at a time never need N times the
// memory one may take.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

    // Holds `bytes` of the budget for its lifetime; waits until they fit, at once when nothing
    // else is held (the reader then refuses a picture larger than the limit on its own).
    class Lease {
      public:
        Lease(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
            std::unique_lock lock(budget_.mutex_);
            // Polled as well: a stop comes from a signal handler, which cannot notify.
            while (budget_.used_ != 0 && budget_.used_ + bytes_ > budget_.limit_ &&
                   !stopRequested()) {
                budget_.freed_.wait_for(lock, std::chrono::milliseconds(50));
            }
            budget_.used_ += bytes_;
        }
        ~Lease() {
            const std::lock_guard lock(budget_.mutex_);
            budget_.used_ -= bytes_;
            budget_.freed_.notify_all();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

      private:
        MemoryBudget& budget_;
        std::uint64_t bytes_;
    };

  private:
    const std::uint64_t limit_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
};

// The most a picture holds at once while it is converted, as the file's header gives its size and
// depth: its levels (2 bytes a pixel at 16 bits, 6 for a float file while it is read), the 8-bit
// levels a deeper picture is written as, and a DICOM file's decoded frame beside them. 0 when
// the header cannot be read, which the reading itself then reports.
std::uint64_t pictureBytesOf(const fs::path& input) {
    try {
        const PictureInfo info = readPictureInfo(ByteSource(input));
        const auto width = static_cast<std::uint64_t>(info.width);
        const auto height = static_cast<std::uint64_t>(std::abs(std::int64_t{info.height}));
        const std::uint64_t source = sourcePictureBytes(width, height, info.depth);
        std::uint64_t bytes = source;
        if (info.depth != SampleDepth::Eight) bytes += grayPictureBytes(width, height);
        if (info.format == PictureFormat::Dicom) bytes += source;
        return bytes;
    } catch (const std::exception&) {
        return 0;
    }
}

// Throws when `task`'s output is a PNG Greyloom made from another file than its input (another
// folder's file of the same name, or this one since changed): skipping it would lose a picture.
void checkMadeFrom(const Task& task) {
    std::optional<SourceFile> recorded;
    try {
        recorded = readSettingsFile(task.output).source;
    } catch (const std::exception&) {
        return;  // no record to compare: another program's file, or an older one's
    }
    if (!recorded) return;
    const std::optional<SourceFile> current = sourceFileOf(task.input);
    if (current && *current == *recorded) return;
    throw std::runtime_error(
        displayName(task.output) + " exists but was made from " + sourceFileText(*recorded) +
        ", not from " + displayName(task.input) +
        (current ? " " + sourceFileText(*current).substr(current->name.size()) : std::string()) +
        "; --overwrite replaces it");
}

// Converts one file through the one pipeline, its picture held within the batch's memory budget.
Outcome convert(const Task& task, const Options& options, MemoryBudget& budget, std::string& chosen,
                const std::function<void(const Settings&)>& used) {
    Conversion conversion;
    conversion.input = task.input;
    conversion.output = task.output;
    conversion.page = task.page;
    conversion.keepExisting = !options.overwrite;
    conversion.format = formatOfName(task.output).value_or(WriteFormat::Bmp);
    // Taken after the target's check, which costs far less than waiting for memory.
    std::optional<MemoryBudget::Lease> lease;
    conversion.beforeRead = [&] { lease.emplace(budget, pictureBytesOf(task.input)); };
    conversion.stop = &stopNow;
    conversion.tellAuto = [&](const std::string& line) { chosen = line; };
    conversion.used = used;
    // --skip-existing: an output that is there, from before or from another program meanwhile,
    // is left as it is and counted apart, unless it says it was made from another file.
    if (options.skipExisting && nameTaken(task.output)) {
        checkMadeFrom(task);
        return Outcome::Kept;
    }
    if (options.keepFolders) {
        std::error_code ec;
        fs::create_directories(task.output.parent_path(), ec);
    }
    try {
        return convertFile(conversion, options) == Converted::Written ? Outcome::Written
                                                                      : Outcome::Skipped;
    } catch (const FileExists&) {
        if (options.skipExisting) return Outcome::Kept;
        throw;
    }
}

// Counts, error lines and, on a terminal, a one-line bar redrawn in place on standard error.
class Report {
  public:
    // Quiet: no bar, and the counts only when a file failed or the batch was stopped.
    Report(std::size_t total, bool bar, bool quiet)
        : total_(total), bar_(bar && !quiet), quiet_(quiet), start_(Clock::now()) {
        if (bar_) drawer_ = std::jthread([this](std::stop_token stop) { redraw(stop); });
    }
    ~Report() { finish(); }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void done(Outcome outcome, std::uint64_t inputBytes, const std::string& error) {
        const std::lock_guard lock(mutex_);
        if (outcome == Outcome::Written) ++written_;
        if (outcome == Outcome::Failed) ++failed_;
        if (outcome == Outcome::Kept) ++kept_;
        bytes_ += inputBytes;
        if (!error.empty()) {
            clearBar();
            printError(error);
        }
        drawBar();
    }

    // A line of its own on standard error, above the bar.
    void note(const std::string& line) {
        const std::lock_guard lock(mutex_);
        clearBar();
        printError(line);
        drawBar();
    }

    // Ends the bar and prints the counts as the last line.
    void finish() {
        if (drawer_.joinable()) {
            drawer_.request_stop();
            wake_.notify_all();
            drawer_.join();
        }
        const std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        clearBar();
        std::string line =
            std::to_string(written_) + " succeeded, " + std::to_string(failed_) + " failed";
        if (kept_ != 0) line += ", " + std::to_string(kept_) + " skipped (they exist)";
        const std::size_t rest = total_ - written_ - failed_ - kept_;
        const bool stopped = stopRequested() && rest != 0;
        if (stopped) line = "stopped: " + line + ", " + std::to_string(rest) + " not done";
        if (!quiet_ || failed_ != 0 || stopped) printError(line);
    }

    std::size_t failed() const {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

  private:
    void redraw(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            drawBar();
            wake_.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
        }
    }

    void clearBar() {
        if (!bar_ || !drawn_) return;
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

    void drawBar() {
        if (!bar_ || finished_) return;
        constexpr std::size_t kWidth = 24;
        const std::size_t done = written_ + failed_ + kept_;
        const std::size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(bytes_) / 1e6 / seconds : 0.0;
        char text[160];
        std::snprintf(text, sizeof text, "[%s%s] %zu/%zu files, %zu failed, %.0f MB/s%s",
                      std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                      done, total_, failed_, rate, stopRequested() ? ", stopping" : "");
        std::string line = text;
        // Never wider than the terminal: a wrapped line could not be redrawn in place.
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
            line.size() >= size.ws_col) {
            line.resize(size.ws_col - 1u);
        }
        std::fputs(("\r" + line + "\033[K").c_str(), stderr);
        std::fflush(stderr);
        drawn_ = true;
    }

    const std::size_t total_;
    const bool bar_;
    const bool quiet_;
    const Clock::time_point start_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::size_t written_ = 0;
    std::size_t failed_ = 0;
    std::size_t kept_ = 0;
    std::uint64_t bytes_ = 0;
    bool drawn_ = false;
    bool finished_ = false;
    std::jthread drawer_;  // last: stopped before the members it reads go
};

std::vector<Task> planTasks(const Options& options) {
    std::vector<Task> tasks;
    std::map<fs::path, const fs::path*> claimed;  // output -> the input that writes it
    // An output that is another file of the batch would replace that file before, or instead
    // of, its own conversion.
    std::map<fs::path, const fs::path*> inputs;
    for (const fs::path& input : options.files) inputs.emplace(resolved(input), &input);
    tasks.reserve(options.files.size());
    std::optional<std::string> extension = options.extension;
    if (!extension && options.writeFormat)
        extension = *options.writeFormat == WriteFormat::Png ? "png" : "bmp";
    for (const fs::path& input : options.files) {
        Task task{input, {}, {}, options.page};
        try {
            task.output = batchOutput(input, *options.outDir, extension, options.keepFolders);
        } catch (const std::invalid_argument& e) {
            task.refusal = e.what();
        }
        const auto other = task.output.empty() ? inputs.end() : inputs.find(resolved(task.output));
        if (input == "-") {
            task.refusal = "standard input cannot be one of the files of a batch";
        } else if (task.output.empty()) {
            // refused above
        } else if (other != inputs.end() && other->first == resolved(input) &&
                   (options.files.size() > 1 || !options.overwrite)) {
            // Its own input: replaced only when it is the one file and --overwrite asks.
            task.refusal = displayName(input) + ": its output is the file itself" +
                           (options.overwrite ? " (only a batch of one file replaces its input)"
                                              : " (--overwrite replaces it)");
        } else if (other != inputs.end() && other->first != resolved(input)) {
            task.refusal = displayName(input) + ": its output " + displayName(task.output) +
                           " is " + displayName(*other->second) + ", another file of the batch";
        } else if (const auto [at, fresh] = claimed.emplace(resolved(task.output), &input);
                   !fresh) {
            task.refusal = displayName(input) + " and " + displayName(*at->second) +
                           " would both be written to " + displayName(task.output) +
                           (options.keepFolders ? "" : " (--keep-folders keeps them apart)");
            task.collides = true;
        }
        // --all-pages: a task per page (a file that cannot be read keeps its one, which fails).
        std::uint64_t pages = 1;
        if (options.allPages && task.refusal.empty()) {
            try {
                pages = readPictureInfo(ByteSource(input)).pages;
            } catch (const std::exception&) {
            }
        }
        if (!options.allPages) {
            tasks.push_back(std::move(task));
            continue;
        }
        const fs::path output = task.output;
        for (std::uint64_t page = 0; page < pages; ++page) {
            task.page = page;
            task.output = pagedName(output, page);
            tasks.push_back(task);
        }
    }
    return tasks;
}

}  // namespace

fs::path pagedName(const fs::path& output, std::uint64_t page) {
    char number[24];
    std::snprintf(number, sizeof number, "-%04llu", static_cast<unsigned long long>(page + 1));
    fs::path named = output;
    named.replace_filename(output.stem().string() + number + output.extension().string());
    return named;
}

fs::path batchOutput(const fs::path& input, const fs::path& outDir,
                     const std::optional<std::string>& extension, bool keepFolders) {
    fs::path name = input.filename();
    if (name.empty() || name == "." || name == "..")
        throw std::invalid_argument(displayName(input) + ": names a folder, not a file");
    // The name says the format: photo.jpg gives photo.bmp, never BMP data named .jpg.
    name.replace_extension(extension.value_or("bmp"));
    if (!keepFolders) return outDir / name;
    if (input.is_absolute()) {
        throw std::invalid_argument(displayName(input) +
                                    ": an absolute name has no folder to keep under --out-dir "
                                    "(--keep-folders takes names relative to the current folder)");
    }
    for (const fs::path& part : input.parent_path()) {
        if (part == "..") {
            throw std::invalid_argument(displayName(input) +
                                        ": \"..\" would put its output outside --out-dir "
                                        "(--keep-folders)");
        }
    }
    return (outDir / input.parent_path().lexically_normal() / name).lexically_normal();
}

namespace {

int runTasks(const Options& options) {
    const std::vector<Task> tasks = planTasks(options);
    // Two inputs of one output: refused before anything is written, or a picture would be lost.
    bool collide = false;
    for (const Task& task : tasks) {
        if (!task.collides) continue;
        printError(task.refusal);
        collide = true;
    }
    if (collide) return kExitUsage;
    if (options.saveSettings) {
        std::vector<fs::path> outputs;
        for (const Task& task : tasks) outputs.push_back(task.output);
        const std::string refusal =
            sideOutputRefusal(*options.saveSettings, options.overwrite, options.files, outputs);
        if (!refusal.empty()) {
            printError(refusal);
            return kExitFileError;
        }
    }

    // Whole files in parallel scale best; the threads left over go to each file's decoding.
    const unsigned threads = options.jobs != 0 ? options.jobs : threadLimit();
    const auto filesAtOnce = static_cast<unsigned>(
        std::min<std::size_t>(threads, std::max<std::size_t>(tasks.size(), 1)));
    setThreadLimit(std::max(1u, threads / filesAtOnce));

    MemoryBudget budget(options.memory.bytes);
    const StopSignals signals;
    Report report(tasks.size(), barDrawn(), options.quiet);
    std::atomic<std::size_t> next{0};
    std::optional<Settings> first;
    const std::function<void(const Settings&)> recordFirst = [&first](const Settings& r) {
        first = r;
    };
    const std::function<void(const Settings&)> noRecord;
    const auto work = [&] {
        while (!stopRequested()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= tasks.size()) return;
            const Task& task = tasks[i];
            Outcome outcome = Outcome::Failed;
            std::string error = task.refusal;
            std::string chosen;
            if (error.empty()) {
                try {
                    // --save-settings records what the first file was converted with.
                    outcome =
                        convert(task, options, budget, chosen, i == 0 ? recordFirst : noRecord);
                } catch (...) {
                    error = currentFailure(task.input);
                }
            }
            if (!chosen.empty() && !options.quiet) report.note(chosen);
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(task.input, sizeError);
            report.done(outcome, sizeError ? 0 : size, error);
        }
    };
    {
        std::vector<std::jthread> workers;
        for (unsigned k = 1; k < filesAtOnce; ++k) workers.emplace_back(work);
        work();
    }
    report.finish();
    if (const int signal = stopSignal.load(); signal != 0) return 128 + signal;
    int status = report.failed() == 0 ? kExitOk : kExitFileError;
    if (options.saveSettings && first) {
        try {
            writeSettingsFile(*options.saveSettings, *first,
                              options.overwrite ? Existing::Replace : Existing::Keep);
        } catch (...) {
            printError(currentFailure(*options.saveSettings));
            status = kExitFileError;
        }
    }
    return status;
}

}  // namespace

std::vector<fs::path> readFileList(const fs::path& list, bool nulls, const MemoryLimit& limit) {
    std::ifstream file;
    if (!isStandard(list)) {
        file.open(list, std::ios::binary);
        if (!file) {
            throw std::runtime_error("cannot read " + displayName(list) + ": " +
                                     std::strerror(errno));
        }
    }
    std::istream& in = isStandard(list) ? std::cin : file;
    std::vector<fs::path> files;
    const char separator = nulls ? '\0' : '\n';
    std::uint64_t held = 0;
    std::string name;
    for (std::array<char, 1 << 16> chunk{}; in;) {
        in.read(chunk.data(), chunk.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i <= got; ++i) {
            const bool last = i == got;
            if (last && in) break;  // the chunk goes on in the next one
            if (!last && chunk[i] != separator) {
                if (name.size() >= PATH_MAX) {
                    throw std::runtime_error(displayName(list) +
                                             ": a name in it is longer than the "
                                             "system's limit of " +
                                             std::to_string(PATH_MAX) + " bytes");
                }
                name += chunk[i];
                continue;
            }
            if (!nulls && !name.empty() && name.back() == '\r') name.pop_back();
            if (!name.empty()) {
                held += name.size() + sizeof(fs::path);
                if (held > limit.bytes) {
                    throw std::runtime_error(displayName(list) +
                                             ": its names take more than the limit of " +
                                             limitText(limit));
                }
                files.emplace_back(std::move(name));
            }
            name.clear();
        }
    }
    if (in.bad()) throw std::runtime_error("cannot read " + displayName(list));
    return files;
}

int runBatch(const Options& options) {
    // A new folder is made, with its parents, as mkdir -p would.
    std::error_code ec;
    fs::create_directories(*options.outDir, ec);
    if (!fs::is_directory(*options.outDir, ec)) {
        printError(displayName(*options.outDir) + ": " +
                   (ec ? ec.message() : std::string("not a folder")));
        return kExitFileError;
    }
    Options all = options;
    if (!takeListedFiles(all)) return kExitFileError;
    return runTasks(all);
}

bool takeListedFiles(Options& options) {
    if (!options.filesFrom) return true;
    try {
        std::vector<fs::path> listed =
            readFileList(*options.filesFrom, options.nullSeparated, options.memory);
        options.files.insert(options.files.end(), std::make_move_iterator(listed.begin()),
                             std::make_move_iterator(listed.end()));
    } catch (const std::exception& e) {
        printError(e.what());
        return false;
    }
    if (options.files.empty()) {
        printError(displayName(*options.filesFrom) + ": names no file");
        return false;
    }
    return true;
}

}  // namespace greyloom::cli
