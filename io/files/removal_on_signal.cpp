#include "io/files/removal_on_signal.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace greyloom {
namespace {

// Enough for every file a batch can write at once; each place is a fixed buffer, because the
// handler may neither allocate nor lock.
constexpr int kPlaces = 64;
enum State : int { kFree = 0, kFilling = 1, kRecorded = 2 };

struct Place {
    std::atomic<int> state{kFree};
    char path[PATH_MAX]{};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

// Zero in the program's image, not set at its start: a loop over the places would touch 64 pages
// of every run, a tenth of a small picture's time.
constinit Place gPlaces[kPlaces];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeRecorded(int signal) {
    const int savedErrno = errno;
    for (Place& place : gPlaces) {
        if (place.state.load(std::memory_order_acquire) == kRecorded) ::unlink(place.path);
    }
    // The default action, once this handler returns: the program ends by the signal, as its
    // caller expects (a shell reports Ctrl+C as such).
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void installHandlers() {
    for (const int signal : kSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = removeRecorded;
        sigemptyset(&action.sa_mask);
        for (const int other : kSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int removeOnSignal(const std::filesystem::path& path) {
    static std::once_flag installed;
    std::call_once(installed, installHandlers);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec || absolute.native().size() >= PATH_MAX) return -1;
    for (int i = 0; i < kPlaces; ++i) {
        int expected = kFree;
        if (!gPlaces[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(gPlaces[i].path, absolute.c_str(), absolute.native().size() + 1);
        gPlaces[i].state.store(kRecorded, std::memory_order_release);
        return i;
    }
    return -1;
}

void forgetRemoval(int ticket) {
    if (ticket >= 0 && ticket < kPlaces) gPlaces[ticket].state.store(kFree);
}

}  // namespace greyloom
