// greyloom-decode: the helper program that runs the format libraries which are not safe on
// hostile files, one job a run, for Greyloom's programs (io/decode_helper.hpp starts it):
//
//   greyloom-decode CAP fits-facts           the FITS image's "WIDTH HEIGHT PAGES HELD"
//   greyloom-decode CAP fits PAGE UPRIGHT    the facts' line, then that page's rows (the top row
//                                            first with UPRIGHT 1), into the result's pipe
//   greyloom-decode CAP dicom FRAME COLUMNS ROWS SAMPLES BITS   a compressed DICOM frame
//
// The picture's bytes are on descriptor 3, the result on 4 (shared memory, or for a FITS page a
// pipe, so that the page is never held whole on either side); its one line (the facts, or why
// it refused) goes to 5. It allows itself CAP bytes beyond what it holds when it
// starts, and ends when the program that started it does.

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "io/codecs/dicom_codec.hpp"
#include "io/codecs/fits_codec.hpp"
#include "io/files/byte_source.hpp"
#include "io/files/decode_helper.hpp"
#include "io/files/program_modules.hpp"
#include "picture/picture_error.hpp"

// Under AddressSanitizer, whose shadow memory would count against any cap.
#if defined(__SANITIZE_ADDRESS__)
#define GREYLOOM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GREYLOOM_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using greyloom::kHelperInputFd;
using greyloom::kHelperOutputFd;
using greyloom::kHelperReplyFd;

void reply(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(kHelperReplyFd, text.data(), text.size());
}

[[noreturn]] void refuse(const std::string& why,
                         greyloom::ErrorKind kind = greyloom::ErrorKind::Corrupt) {
    reply(greyloom::refusalLine({kind, why}));
    std::_Exit(1);
}

std::uint64_t number(const char* text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') refuse("greyloom-decode: a number is not one");
    return v;
}

// What the libraries may allocate beyond what this process holds now.
void capMemory(std::uint64_t cap) {
#ifndef GREYLOOM_ADDRESS_SANITIZER
    long pages = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld %ld %ld %ld %ld", &pages, &resident, &shared, &text,
                        &library, &data) == 6) {
            const auto held =
                static_cast<rlim_t>(data) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
            const rlimit limit{held + cap, held + cap};
            ::setrlimit(RLIMIT_DATA, &limit);
        }
        std::fclose(statm);
    }
#else
    (void)cap;
#endif
}

// The result's shared memory, as large as its descriptor says.
std::uint8_t* mapResult(std::size_t& bytes) {
    struct stat status {};
    if (::fstat(kHelperOutputFd, &status) != 0) refuse("greyloom-decode: no result memory");
    bytes = static_cast<std::size_t>(status.st_size);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, kHelperOutputFd, 0);
    if (p == MAP_FAILED) refuse("greyloom-decode: no result memory");
    return static_cast<std::uint8_t*>(p);
}

int readThrough(void* context, std::uint64_t offset, void* out, std::size_t count) {
    auto& source = *static_cast<greyloom::ByteSource*>(context);
    if (offset > source.size() || count > source.size() - offset) return 1;
    try {
        source.copy(offset, static_cast<std::uint8_t*>(out), count);
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}

// cfitsio's module, loaded for FITS jobs only.
const greyloom::FitsCodec& fitsCodec() {
    std::string why;
    void* module = greyloom::openProgramModule("greyloom-fits.so", why);
    if (module == nullptr)
        refuse("the FITS decoder cannot be loaded (" + why + "); reinstall Greyloom",
               greyloom::ErrorKind::CannotRead);
    using Entry = const greyloom::FitsCodec* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, "greyloom_fits_codec"));
    if (entry == nullptr) refuse("greyloom-fits.so is not Greyloom's FITS module");
    return *entry();
}

// Writes all of `bytes` into the result's pipe. A reader that is gone has what it needs (or was
// stopped): this run ends.
void send(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(kHelperOutputFd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(1);
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// 2: the image has no such page (its facts are sent all the same).
int fitsPage(greyloom::ByteSource& source, std::uint64_t page, std::uint64_t upright) {
    // Rows go out in pieces of at least this, so that narrow ones cost few writes.
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    std::vector<std::uint8_t> piece;
    std::size_t rowBytes = 0;
    bool paged = false;
    greyloom::FitsRows rows;
    rows.upright = upright != 0;
    rows.start = [&](const greyloom::FitsImageFacts& image) {
        const std::string line = greyloom::factsLine(image) + "\n";
        send(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        paged = page < image.pages;
        rowBytes = static_cast<std::size_t>(image.width) * greyloom::fitsSampleBytes(image.held);
        piece.reserve(std::max(kPiece, rowBytes));
        return paged;
    };
    rows.row = [&](const std::uint8_t* row) {
        if (piece.size() + rowBytes > piece.capacity()) {
            send(piece.data(), piece.size());
            piece.clear();
        }
        piece.insert(piece.end(), row, row + rowBytes);
    };
    fitsCodec().readPage(source, page, rows);
    send(piece.data(), piece.size());
    return paged ? 0 : 2;
}

int dicomFrame(greyloom::ByteSource& source, char** words) {
    std::string why;
    void* module = greyloom::openProgramModule("greyloom-dicom.so", why);
    if (module == nullptr)
        refuse("the decoder of compressed DICOM pixel data cannot be loaded (" + why +
                   "); reinstall Greyloom",
               greyloom::ErrorKind::CannotRead);
    const auto decode =
        reinterpret_cast<GreyloomDicomDecode>(::dlsym(module, "greyloom_dicom_decode"));
    if (decode == nullptr) refuse("greyloom-dicom.so is not Greyloom's DICOM module");
    std::size_t bytes = 0;
    std::uint8_t* out = mapResult(bytes);
    const GreyloomDicomBytes in{&source, source.size(), readThrough};
    const GreyloomDicomFrame want{static_cast<std::uint32_t>(number(words[0])),
                                  static_cast<std::uint32_t>(number(words[1])),
                                  static_cast<std::uint32_t>(number(words[2])),
                                  static_cast<std::uint32_t>(number(words[3])),
                                  static_cast<std::uint32_t>(number(words[4])),
                                  out,
                                  bytes};
    return decode(&in, &want) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Gone with the program that started it, whatever ends that one.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;
    if (argc < 3) refuse("greyloom-decode is run by Greyloom's programs, not by hand");
    capMemory(number(argv[1]));
    const std::string job = argv[2];
    try {
        greyloom::ByteSource source(
            std::filesystem::path("/proc/self/fd/" + std::to_string(kHelperInputFd)));
        if (job == "fits-facts" && argc == 3) {
            reply(greyloom::factsLine(fitsCodec().facts(source)));
            return 0;
        }
        if (job == "fits" && argc == 5) return fitsPage(source, number(argv[3]), number(argv[4]));
        if (job == "dicom" && argc == 8) return dicomFrame(source, argv + 3);
    } catch (const std::bad_alloc&) {
        refuse("the picture needs more memory than its decoder may take: corrupt, or too large",
               greyloom::ErrorKind::TooLarge);
    } catch (const greyloom::PictureError& e) {
        refuse(e.what(), e.kind());
    } catch (const std::exception& e) {
        refuse(e.what());
    }
    refuse("greyloom-decode: no such job: " + job);
}
