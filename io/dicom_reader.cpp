#include "io/dicom_reader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Under AddressSanitizer (GCC's or Clang's spelling), whose report a child must not make.
#if defined(__SANITIZE_ADDRESS__)
#define GREYLOOM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GREYLOOM_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef GREYLOOM_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

#include "io/dicom_codec.hpp"
#include "io/dicom_header.hpp"
#include "io/program_modules.hpp"
#include "picture/gray_rule.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"
#include "picture/read_watch.hpp"

namespace greyloom {
namespace {

enum class Held { Eight, Sixteen, Float };

// How the samples are held, and the facts they make.
struct Plan {
    Held held = Held::Eight;
    double slope = 1, intercept = 0;
    StoredFacts facts;
    std::uint64_t frameBytes = 0;
};

Plan planOf(const DicomHeader& h) {
    Plan p;
    p.slope = h.slope.value_or(1);
    p.intercept = h.intercept.value_or(0);
    if (p.slope == 0) {  // no rescale at all: read as stored
        p.slope = 1;
        p.intercept = 0;
    }
    const bool identity = p.slope == 1 && p.intercept == 0;
    const bool inverted = h.photometric == "MONOCHROME1";
    p.held = !h.isSigned && identity && !inverted && h.bitsAllocated <= 16
                 ? (h.bitsAllocated == 8 ? Held::Eight : Held::Sixteen)
                 : Held::Float;
    p.frameBytes = std::uint64_t{h.columns} * h.rows * h.samples * (h.bitsAllocated / 8U);
    StoredFacts& f = p.facts;
    f.width = h.columns;
    f.height = h.rows;
    f.pages = h.frames;
    f.depth = p.held == Held::Eight     ? SampleDepth::Eight
              : p.held == Held::Sixteen ? SampleDepth::Sixteen
                                        : SampleDepth::Float;
    f.fullMax = p.held == Held::Eight     ? 255
                : p.held == Held::Sixteen ? (std::uint32_t{1} << h.bitsStored) - 1
                                          : 65535;
    f.descending = inverted;
    // The DICOM linear window, in the file's units: C - 0.5 -+ (W - 1) / 2.
    if (h.windowCentre && h.windowWidth && *h.windowWidth >= 1) {
        const double low = *h.windowCentre - 0.5 - (*h.windowWidth - 1) / 2;
        const double high = *h.windowCentre - 0.5 + (*h.windowWidth - 1) / 2;
        if (high > low) f.window = std::pair{low, high};
    }
    return p;
}

// Memory a child process writes into: the decoded frame.
class SharedBytes {
  public:
    explicit SharedBytes(std::size_t size) : size_(size) {
        void* p = ::mmap(nullptr, std::max<std::size_t>(size, 1), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw PictureError("out of memory for the DICOM frame");
        data_ = static_cast<std::uint8_t*>(p);
    }
    ~SharedBytes() { ::munmap(data_, std::max<std::size_t>(size_, 1)); }
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A native frame as stored, little-endian.
void copyNativeFrame(ByteSource& source, const DicomHeader& h, std::uint32_t frame,
                     std::uint8_t* out, std::size_t bytes) {
    source.copy(h.pixelOffset + std::uint64_t{frame} * bytes, out, bytes);
    if (h.bigEndian && h.bitsAllocated > 8) {
        const std::size_t width = h.bitsAllocated / 8U;
        for (std::size_t i = 0; i + width <= bytes; i += width)
            std::reverse(out + i, out + i + width);
    }
}

// Whether a JPEG stream's three components are YCbCr, by libjpeg's own rule: a JFIF marker
// says so, an Adobe marker's transform says which, else the components' IDs (R, G, B for RGB).
bool jpegIsYcc(ByteSource& source, std::uint64_t at, std::uint64_t length) {
    const std::uint64_t end = at + length;
    if (length < 4 || source.at(at, 2)[0] != 0xff || source.at(at, 2)[1] != 0xd8) return false;
    at += 2;
    bool jfif = false;
    std::optional<unsigned> adobeTransform;
    while (end - at >= 4) {
        const std::uint8_t* p = source.at(at, 4);
        if (p[0] != 0xff) return false;
        if (p[1] == 0xff) {  // a fill byte
            ++at;
            continue;
        }
        const unsigned marker = p[1];
        const std::uint64_t n = (std::uint64_t{p[2]} << 8 | p[3]);
        if (n < 2 || n > end - at - 2) return false;
        const std::uint64_t value = at + 4, bytes = n - 2;
        if (marker == 0xe0 && bytes >= 14 && std::memcmp(source.at(value, 5), "JFIF", 5) == 0)
            jfif = true;
        if (marker == 0xee && bytes >= 12 && std::memcmp(source.at(value, 5), "Adobe", 5) == 0)
            adobeTransform = source.at(value + 11, 1)[0];
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (bytes < 15) return false;
            const std::uint8_t* f = source.at(value, 15);
            if (f[5] != 3) return false;
            if (jfif) return true;
            if (adobeTransform) return *adobeTransform != 0;
            return !(f[6] == 'R' && f[9] == 'G' && f[12] == 'B');
        }
        if (marker == 0xda) return false;  // no frame header before the scan
        at += 2 + n;
    }
    return false;
}

// YCbCr samples to RGB in place, exactly as libjpeg converts them (16-bit fixed point).
void yccToRgb(std::uint8_t* frame, std::size_t pixels, bool planar) {
    constexpr int kBits = 16;
    constexpr std::int64_t kHalf = std::int64_t{1} << (kBits - 1);
    const auto fix = [](double v) { return static_cast<std::int64_t>(v * (1 << kBits) + 0.5); };
    const auto clamp = [](std::int64_t v) {
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
    };
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* y = planar ? frame + i : frame + 3 * i;
        std::uint8_t* cb = planar ? frame + pixels + i : y + 1;
        std::uint8_t* cr = planar ? frame + 2 * pixels + i : y + 2;
        const std::int64_t l = *y, b = *cb - 128, r = *cr - 128;
        // Arithmetic shifts, as libjpeg's RIGHT_SHIFT: rounded toward minus infinity.
        const std::int64_t red = l + ((fix(1.40200) * r + kHalf) >> kBits);
        const std::int64_t green = l + ((-fix(0.34414) * b + kHalf - fix(0.71414) * r) >> kBits);
        const std::int64_t blue = l + ((fix(1.77200) * b + kHalf) >> kBits);
        *y = clamp(red);
        *cb = clamp(green);
        *cr = clamp(blue);
    }
}

// The file's bytes, for the module's decoder.
int readThrough(void* context, std::uint64_t offset, void* out, std::size_t count) {
    auto& source = *static_cast<ByteSource*>(context);
    if (offset > source.size() || count > source.size() - offset) return 1;
    try {
        source.copy(offset, static_cast<std::uint8_t*>(out), count);
    } catch (const PictureError&) {
        return 1;
    }
    return 0;
}

// Decodes a compressed frame into `out`, which is shared with the child process that runs
// GDCM's codecs: a malformed stream can crash them, hang them or make them ask for gigabytes,
// and none of that may reach this process. False when the child fails, dies or takes too
// long; a cancelled read stops it.
bool decodedApart(ByteSource& source, const DicomHeader& h, std::uint32_t frame,
                  const SharedBytes& out, const MemoryLimit& limit, const ReadWatch& watch) {
    const GreyloomDicomDecode decode = dicomDecoder();  // loaded here, so a child need not
    const pid_t child = ::fork();
    if (child < 0) throw PictureError("cannot start the DICOM decoder: out of processes");
    if (child == 0) {
        // A crash here is the codec's: it ends this process quietly, never reported as the
        // parent's, and the codecs' messages go nowhere.
        for (const int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) std::signal(s, SIG_DFL);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
#ifdef GREYLOOM_ADDRESS_SANITIZER
        __sanitizer_set_death_callback(nullptr);
        (void)limit;  // its shadow memory would count against any cap
#else
        // What the codecs may allocate beyond what this process already holds: a few times the
        // frame (their working copies), and the stacks and heaps of the threads OpenJPEG starts,
        // one per core; within the limit. A hostile stream asks for far more.
        constexpr rlim_t kPerThread = rlim_t{16} << 20;
        long pages = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld %ld %ld %ld %ld", &pages, &resident, &shared, &text,
                            &library, &data) == 6) {
                const auto held =
                    static_cast<rlim_t>(data) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
                const rlim_t threads = std::max(1U, std::thread::hardware_concurrency());
                const rlim_t room =
                    std::min<rlim_t>(limit.bytes, 8 * static_cast<rlim_t>(out.size()) +
                                                      (rlim_t{64} << 20) + threads * kPerThread);
                const rlimit cap{held + room, held + room};
                ::setrlimit(RLIMIT_DATA, &cap);
            }
            std::fclose(statm);
        }
#endif
        const GreyloomDicomBytes bytes{&source, source.size(), readThrough};
        const GreyloomDicomFrame want{frame,           h.columns,  h.rows,    h.samples,
                                      h.bitsAllocated, out.data(), out.size()};
        ::_exit(decode(&bytes, &want) == 0 ? 0 : 1);
    }
    constexpr auto kLongest = std::chrono::seconds(120);  // a hang is a refusal
    const auto started = std::chrono::steady_clock::now();
    const auto stop = [child] {
        int status = 0;
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    };
    for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        try {
            watch.advance(0);
        } catch (const ReadCancelled&) {
            stop();
            throw;
        }
        if (std::chrono::steady_clock::now() - started > kLongest) {
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}

// Sample i of a frame as the file means it: masked to the bits stored (the bits above may hold
// an overlay), and sign-extended when signed.
std::int64_t sampleAt(const DicomHeader& h, const std::uint8_t* frame, std::size_t i) {
    std::uint32_t raw = 0;
    switch (h.bitsAllocated) {
        case 8:
            raw = frame[i];
            break;
        case 16:
            raw = std::uint32_t{frame[2 * i]} | std::uint32_t{frame[2 * i + 1]} << 8u;
            break;
        default:
            raw = std::uint32_t{frame[4 * i]} | std::uint32_t{frame[4 * i + 1]} << 8u |
                  std::uint32_t{frame[4 * i + 2]} << 16u | std::uint32_t{frame[4 * i + 3]} << 24u;
            break;
    }
    const std::uint64_t mask = (std::uint64_t{1} << h.bitsStored) - 1;
    const std::uint64_t v = std::uint64_t{raw} & mask;
    if (h.isSigned && (v >> (h.bitsStored - 1U)) != 0)
        return static_cast<std::int64_t>(v) - (std::int64_t{1} << h.bitsStored);
    return static_cast<std::int64_t>(v);
}

}  // namespace

GreyloomDicomDecode dicomDecoder() {
    static std::string why;
    static const GreyloomDicomDecode decode = [] {
        void* module = openProgramModule("greyloom-dicom.so", why);
        if (module == nullptr) return GreyloomDicomDecode{nullptr};
        const auto entry =
            reinterpret_cast<GreyloomDicomDecode>(::dlsym(module, "greyloom_dicom_decode"));
        if (entry == nullptr) why = "greyloom-dicom.so is not Greyloom's DICOM module";
        return entry;
    }();
    if (decode == nullptr) {
        throw PictureError("the decoder of compressed DICOM pixel data cannot be loaded (" + why +
                           "); reinstall Greyloom");
    }
    return decode;
}

StoredFacts readDicomFacts(ByteSource& source) { return planOf(readDicomHeader(source)).facts; }

void decodeDicom(ByteSource& source, const ReadOptions& options, GraySink& sink) {
    const DicomHeader h = readDicomHeader(source);
    const Plan plan = planOf(h);
    const StoredFacts& facts = plan.facts;
    if (options.page >= h.frames) {
        throw PictureError("the DICOM picture has " + std::to_string(h.frames) +
                           (h.frames == 1 ? " frame" : " frames") + "; frame " +
                           std::to_string(options.page + 1) + " was asked for");
    }
    sink.checkFits(facts, options.limit);
    // The decoded frame is held beside the picture.
    const std::uint64_t needed = plan.frameBytes + sink.heldBytes(facts);
    if (needed > options.limit.bytes) {
        throw PictureError("decoding the DICOM picture needs " + byteSizeText(needed) +
                           ", more memory than the limit of " + limitText(options.limit));
    }
    const ReadWatch watch(options);
    const auto frameIndex = static_cast<std::uint32_t>(options.page);
    const SharedBytes buffer(static_cast<std::size_t>(plan.frameBytes));
    if (!h.encapsulated) {
        copyNativeFrame(source, h, frameIndex, buffer.data(), buffer.size());
    } else if (!decodedApart(source, h, frameIndex, buffer, options.limit, watch)) {
        throw PictureError(
            "the DICOM pixel data cannot be decoded (corrupt, or in a transfer syntax GDCM "
            "does not decode: " +
            h.transferSyntax + ")");
    }
    // GDCM's JPEG decoder hands a colour stream's samples out as the stream holds them, and
    // most hold YCbCr, whether the file says YBR_FULL_422 or (as some writers, GDCM among
    // them, do) RGB: they are converted here, as any JPEG decoder would.
    if (isJpegBaselineOrExtended(h.transferSyntax) && h.samples == 3 && h.bitsAllocated == 8 &&
        jpegIsYcc(source, h.pixelOffset, h.pixelBytes))
        yccToRgb(buffer.data(), std::size_t{h.columns} * h.rows, h.planar != 0);
    const std::uint8_t* frame = buffer.data();
    const Held held = plan.held;

    const std::size_t width = h.columns;
    const std::size_t plane = width * h.rows;
    // Sample `c` of pixel `p` of the frame.
    const auto sample = [&](std::size_t p, std::size_t c) {
        return sampleAt(h, frame, h.samples == 1 ? p : h.planar != 0 ? c * plane + p : 3 * p + c);
    };
    std::vector<std::uint8_t> eight(held == Held::Eight ? width : 0);
    std::vector<std::uint16_t> sixteen(held == Held::Sixteen ? width : 0);
    std::vector<float> floats(held == Held::Float ? width : 0);
    sink.start(facts);
    for (std::size_t y = 0; y < h.rows; ++y) {
        const std::size_t row = y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = row + x;
            switch (held) {
                case Held::Eight:
                    eight[x] = h.samples == 1 ? static_cast<std::uint8_t>(sample(p, 0))
                                              : grayOf(static_cast<unsigned>(sample(p, 0)),
                                                       static_cast<unsigned>(sample(p, 1)),
                                                       static_cast<unsigned>(sample(p, 2)));
                    break;
                case Held::Sixteen:
                    sixteen[x] = static_cast<std::uint16_t>(
                        h.samples == 1 ? sample(p, 0)
                                       : (sample(p, 0) + sample(p, 1) + sample(p, 2)) / 3);
                    break;
                case Held::Float: {
                    // The plain mean of the colour samples, then the rescale to the file's units.
                    const double stored =
                        h.samples == 1
                            ? static_cast<double>(sample(p, 0))
                            : static_cast<double>(sample(p, 0) + sample(p, 1) + sample(p, 2)) / 3.0;
                    floats[x] = static_cast<float>(stored * plan.slope + plan.intercept);
                    break;
                }
            }
        }
        const auto y32 = static_cast<std::int32_t>(y);
        switch (held) {
            case Held::Eight:
                sink.putRow(y32, std::span<const std::uint8_t>(eight));
                break;
            case Held::Sixteen:
                sink.putRow(y32, std::span<const std::uint16_t>(sixteen));
                break;
            case Held::Float:
                sink.putRow(y32, std::span<const float>(floats));
                break;
        }
        watch.advance(width * h.samples * (h.bitsAllocated / 8));
    }
    sink.finish();
}

}  // namespace greyloom
