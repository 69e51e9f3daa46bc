// The BMP reader against the BMP Suite, read in place from GREYLOOM_BMPSUITE_DIR: every good file
// decodes to exactly its reference gray picture; every questionable and bad file is decoded or
// refused as the table below says.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "io/bmp/bmp_reader.hpp"
#include "io/readers/picture_reader.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;

// Set when the build is configured. Paths in INDEX.tsv and in kChoices are relative to this folder
// and use forward slashes, so they serve both as map keys and, joined to kSuite, as files to open.
// INDEX.tsv doubles as the sign that the suite is there at all.
const fs::path kSuite = GREYLOOM_BMPSUITE_DIR;

// A macro and not a function, because GTEST_SKIP returns from the function it is expanded in:
// inside a helper it would leave only the helper and the test would run on. It has to come before
// readIndex, which gives an empty map when the file cannot be opened.
#define SKIP_WITHOUT_SUITE()                                             \
    if (!fs::exists(kSuite / "INDEX.tsv")) {                             \
        GTEST_SKIP() << "skipped: the BMP Suite is not at " << kSuite    \
                     << " (set GREYLOOM_BMPSUITE_DIR when configuring)"; \
    }

// Decodes means that readBmpAsGray returns a picture, Refused that it throws PictureError. An
// exception of another type matches neither and fails the test.
enum Verdict { Decodes, Refused };

// The last two members have defaults, so a row may stop after `why`. A row that needs only a
// tolerance still has to write "" for the reason before it, as q/rgb32-111110.bmp does.
struct Choice {
    const char* file;
    Verdict verdict;
    // Shown in the trace of a failure and never compared; `reason` is the text that is checked.
    const char* why;
    // Refused: a part of the reason given. Decodes: the largest difference allowed from the
    // reference gray picture of the file's reference rendering, where the suite has one.
    const char* reason = "";
    // In gray levels, for the worst single pixel. 0 demands an exact match.
    int tolerance = 0;
};

// Every questionable (q/) and bad (b/) file of the suite, and what the reader does with it.
const Choice kChoices[] = {
    {"q/pal1huffmsb.bmp", Refused, "OS/2 Huffman 1D compression is not decoded", "Huffman 1D"},
    {"q/pal1p1.bmp", Decodes, "a 1-bit palette of one colour is enough for its pixels"},
    {"q/pal2.bmp", Decodes, "2 bits per pixel (Windows CE) through the palette"},
    {"q/pal2color.bmp", Decodes, "2 bits per pixel through a colour palette"},
    {"q/pal4rlecut.bmp", Decodes,
     "pixels skipped by delta, end-of-line and end codes show entry 0"},
    {"q/pal4rletrns.bmp", Decodes, "pixels skipped by delta codes show palette entry 0"},
    {"q/pal8offs.bmp", Decodes, "a gap between palette and pixels is skipped via the offset"},
    {"q/pal8os2-hs.bmp", Decodes, "the hotspot fields of the file header are ignored"},
    {"q/pal8os2-sz.bmp", Decodes, "the file-size field is ignored"},
    {"q/pal8os2sp.bmp", Decodes, "an implicit palette may be cut short by the pixel data"},
    {"q/pal8os2v2-16.bmp", Decodes, "a 16-byte OS/2 2.x header holds all that is needed"},
    {"q/pal8os2v2-40sz.bmp", Decodes, "reads as a 40-byte Windows header; size field ignored"},
    {"q/pal8os2v2-sz.bmp", Decodes, "64-byte OS/2 2.x header; size field ignored"},
    {"q/pal8os2v2.bmp", Decodes, "64-byte OS/2 2.x header"},
    {"q/pal8oversizepal.bmp", Decodes, "300 colours: the first 256 are the ones an index reaches"},
    {"q/pal8rlecut.bmp", Decodes,
     "pixels skipped by delta, end-of-line and end codes show entry 0"},
    {"q/pal8rletrns.bmp", Decodes, "pixels skipped by delta codes show palette entry 0"},
    {"q/rgb16-231.bmp", Decodes, "2-3-1 bit fields, channels scaled by rounding"},
    {"q/rgb16-3103.bmp", Decodes, "3-10-3 bit fields, channels scaled by rounding"},
    {"q/rgb16faketrns.bmp", Decodes, "the unused bit is ignored"},
    {"q/rgb24jpeg.bmp", Refused, "an embedded JPEG stream is not decoded", "JPEG"},
    {"q/rgb24largepal.bmp", Decodes, "the palette of a 24-bit picture is not used"},
    {"q/rgb24lprof.bmp", Decodes, "the linked colour profile is ignored"},
    {"q/rgb24png.bmp", Refused, "an embedded PNG stream is not decoded", "PNG"},
    {"q/rgb24prof.bmp", Decodes, "the embedded colour profile is ignored"},
    {"q/rgb24prof2.bmp", Decodes, "profile ignored; swapping red and green keeps their sum"},
    {"q/rgb24rle24.bmp", Refused, "OS/2 RLE24 compression is not decoded", "RLE24"},
    {"q/rgb32-111110.bmp", Decodes, "11-11-10 bit fields; finer samples than the 8-bit reference",
     "", 1},
    {"q/rgb32-7187.bmp", Decodes, "7-18-7 bit fields, channels scaled by rounding"},
    {"q/rgb32-xbgr.bmp", Decodes, "8-bit channels in the high bytes"},
    {"q/rgb32fakealpha.bmp", Decodes, "the unused byte is ignored, not taken as alpha"},
    {"q/rgb32h52.bmp", Decodes, "masks inside a 52-byte header"},
    {"q/rgba16-1924.bmp", Decodes, "1-9-2 bit fields; alpha ignored"},
    {"q/rgba16-4444.bmp", Decodes, "4-4-4 bit fields; alpha ignored"},
    {"q/rgba16-5551.bmp", Decodes, "5-5-5 bit fields; alpha ignored"},
    {"q/rgba32-1.bmp", Decodes, "8-bit channels; alpha ignored"},
    {"q/rgba32-1010102.bmp", Decodes, "10-10-10 bit fields; alpha ignored"},
    {"q/rgba32-2.bmp", Decodes, "8-bit channels in an unusual order; alpha ignored"},
    {"q/rgba32-61754.bmp", Decodes, "6-17-5 bit fields; alpha ignored"},
    {"q/rgba32-81284.bmp", Decodes, "8-12-8 bit fields; alpha ignored"},
    {"q/rgba32abf.bmp", Decodes, "alpha bit fields (code 6) after a 40-byte header"},
    {"q/rgba32h56.bmp", Decodes, "masks inside a 56-byte header; alpha ignored"},
    {"q/rgba64.bmp", Refused, "64-bit high-dynamic-range pixels are not decoded", "64 bits"},

    {"b/badbitcount.bmp", Refused, "30000 bits per pixel is impossible", "not a bitmap depth"},
    {"b/badbitssize.bmp", Decodes, "the image-size field is not needed for uncompressed rows"},
    {"b/baddens1.bmp", Decodes, "the density fields do not touch the pixels"},
    {"b/baddens2.bmp", Decodes, "the density fields do not touch the pixels"},
    {"b/badfilesize.bmp", Decodes, "the file-size field is ignored"},
    {"b/badheadersize.bmp", Refused, "66 bytes is no header's size", "header size 66"},
    {"b/badpalettesize.bmp", Refused, "the colour count claims a palette the file lacks",
     "palette has 305402420 colours"},
    {"b/badplanes.bmp", Refused, "a bitmap has exactly one plane", "colour planes"},
    // Their runs past a row's end are cut there, as the common decoders do; a later delta then
    // leaves the picture.
    {"b/badrle.bmp", Refused, "a delta moves outside the picture",
     "a delta of (7, 2) at column 50"},
    {"b/badrle4.bmp", Refused, "a delta moves outside the picture",
     "a delta of (7, 2) at column 51"},
    {"b/badrle4bis.bmp", Refused, "a delta moves outside the picture", "moves outside"},
    {"b/badrle4ter.bmp", Refused, "a delta moves outside the picture", "moves outside"},
    {"b/badrlebis.bmp", Refused, "a delta moves outside the picture", "moves outside"},
    {"b/badrleter.bmp", Refused, "a delta moves outside the picture", "moves outside"},
    {"b/badwidth.bmp", Refused, "a negative width is impossible", "width is -127"},
    {"b/pal8badindex.bmp", Decodes, "indices past the palette read as black, as on Windows"},
    {"b/reallybig.bmp", Refused, "3000000 x 2000000 is too big to hold", "too big to hold"},
    {"b/rgb16-880.bmp", Decodes, "a zero mask is an absent channel that reads 0"},
    {"b/rletopdown.bmp", Refused, "RLE pictures cannot be top-down", "top-down"},
    {"b/shortfile.bmp", Refused, "the file ends inside the pixel data", "truncated"},
};

// Both are paths relative to the suite. Either may be empty; referenceFor settles which one
// counts.
struct IndexRow {
    std::string refPng;
    std::string grayPgm;
};

// INDEX.tsv: file → reference rendering and reference gray picture.
std::map<std::string, IndexRow> readIndex() {
    // Keyed by the path column. The map is sorted, so the tests visit files in path order whatever
    // the order of the lines.
    std::map<std::string, IndexRow> rows;
    std::ifstream in(kSuite / "INDEX.tsv");
    std::string line;
    std::vector<std::string> columns;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        // An empty cell between two tabs is kept, but one after the last tab is not: "a\t\tb"
        // gives three cells, "a\tb\t" only two. Rows can therefore be shorter than the header.
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        // The first line that yields a cell names the columns. A blank line before it leaves
        // `columns` empty, so the search goes on.
        if (columns.empty()) {
            columns = cells;
            // A header may start as a comment does: "#path" has to become "path" for the lookup by
            // name below to find it.
            if (!columns.empty() && columns[0].starts_with('#')) columns[0].erase(0, 1);
            continue;
        }
        std::map<std::string, std::string> row;
        // Bounded by both lengths: cells beyond the header are dropped, and columns a short row
        // lacks stay out of `row`.
        for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i)
            row[columns[i]] = cells[i];
        // Looked up by name, so the columns may stand in any order. For an absent column
        // operator[] gives an empty string, which later reads as "no such reference".
        rows[row["path"]] = {row["ref_png"], row["gray_pgm"]};
    }
    return rows;
}

// Rows lie end to end without padding, so pixel (x, y) is at y * width + x. A GrayPicture's rows
// are stride() bytes apart instead.
struct Pgm {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> levels;
};

// Throws on a header or length it does not accept, so that a damaged reference is not mistaken for
// a decoding difference.
Pgm readPgm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    Pgm pgm;
    in >> magic >> pgm.width >> pgm.height >> max;
    // Takes exactly the one whitespace byte that ends the header. Skipping all whitespace here
    // would also swallow first pixels whose levels happen to be 10 or 32.
    in.get();
    // A maximum of 255 means one byte per pixel, which the read below relies on. A header that
    // fails to parse ends here too, since `max` then keeps its 0.
    if (magic != "P5" || max != 255)
        throw std::runtime_error("not an 8-bit P5 file: " + path.string());
    // Each factor is widened before the multiplication, so the product is not formed in int.
    pgm.levels.resize(static_cast<std::size_t>(pgm.width) * static_cast<std::size_t>(pgm.height));
    in.read(reinterpret_cast<char*>(pgm.levels.data()),
            static_cast<std::streamsize>(pgm.levels.size()));
    // A read that comes up short sets the stream's fail bit. Bytes after the last pixel are not
    // looked at.
    if (!in) throw std::runtime_error("truncated: " + path.string());
    return pgm;
}

// The reference gray picture of a file: the suite's own for g/ files; for the others, the one
// made for a good file with the same reference rendering, if any.
std::string referenceFor(const IndexRow& row) {
    // The suite's own picture goes first, before any name is derived from the rendering.
    if (!row.grayPgm.empty()) return row.grayPgm;
    // The length test leaves out a bare ".png", which has no stem to build a name from.
    if (row.refPng.size() > 4 && row.refPng.ends_with(".png")) {
        // Swaps the four characters of ".png" for the new ending: "g/x.png" becomes
        // "g/x.gray.pgm".
        std::string gray = row.refPng.substr(0, row.refPng.size() - 4) + ".gray.pgm";
        if (fs::exists(kSuite / gray)) return gray;
    }
    // Without a reference the caller checks only that the file decodes.
    return "";
}

// Returns void because the ASSERT macros need it. They leave this function only, so the calling
// test goes on to its next check.
void expectMatches(const GrayPicture& picture, const fs::path& reference, int tolerance) {
    const Pgm pgm = readPgm(kSuite / reference);
    // These two must stop the comparison: with other dimensions the loops below would index past
    // the end of the picture's rows.
    ASSERT_EQ(picture.width, pgm.width);
    ASSERT_EQ(picture.height, pgm.height);
    int worst = 0;
    int differing = 0;
    for (int y = 0; y < pgm.height; ++y) {
        for (int x = 0; x < pgm.width; ++x) {
            // The subtraction is done in int, so 10 against 12 gives -2 and then 2, without
            // wrapping round as bytes would.
            const int d = std::abs(
                picture.row(y)[x] -
                pgm.levels[static_cast<std::size_t>(y) * static_cast<std::size_t>(pgm.width) +
                           static_cast<std::size_t>(x)]);
            worst = std::max(worst, d);
            // The comparison adds 1 or 0. The count only feeds the message; `worst` alone decides
            // the result.
            differing += d != 0;
        }
    }
    EXPECT_LE(worst, tolerance) << differing << " pixels differ from " << reference;
    for (int y = 0; y < pgm.height; ++y) {
        // Runs over the bytes between the width and the stride: for a width of 127 and a stride of
        // 128, just x = 127. They have to be 0 because comparing two `levels` vectors compares the
        // padding as well.
        for (std::size_t x = static_cast<std::size_t>(pgm.width); x < picture.stride(); ++x) {
            ASSERT_EQ(picture.row(y)[x], 0) << "padding of row " << y;
        }
    }
}

// Each file is taken through three routes, decoding from disk, decoding from memory and counting
// levels without a picture, and all have to agree.
TEST(BmpCorpus, GoodFilesDecodeToTheirReferenceGray) {
    SKIP_WITHOUT_SUITE();
    const auto index = readIndex();
    int checked = 0;
    for (const auto& [file, row] : index) {
        if (!file.starts_with("g/")) continue;
        SCOPED_TRACE(file);
        ASSERT_FALSE(row.grayPgm.empty());
        const GrayPicture picture = readBmpAsGray(kSuite / file);
        expectMatches(picture, row.grayPgm, 0);
        // The same bytes from memory give the same picture.
        EXPECT_EQ(decodeBmpAsGray(testing_support::readFile(kSuite / file)).levels, picture.levels);
        // Counted without the picture (8-bit indices where they lie), the same counts.
        EXPECT_EQ(countPictureLevels(ByteSource(kSuite / file), ReadOptions{}).counts,
                  countSourceLevels(SourcePicture::eightBit(picture)));
        // Counts files reached, not files passed: a failed EXPECT does not leave the loop.
        ++checked;
    }
    // Without this, an index that had lost its g/ rows, or whose path column was not recognised,
    // would pass with nothing compared.
    EXPECT_EQ(checked, 27);
    // Indices past the palette count as black, as they read.
    const GrayPicture bad = readBmpAsGray(kSuite / "b/pal8badindex.bmp");
    EXPECT_EQ(countPictureLevels(ByteSource(kSuite / "b/pal8badindex.bmp"), ReadOptions{}).counts,
              countSourceLevels(SourcePicture::eightBit(bad)));
}

// Checks the table in both directions: each row against what the reader does, then each file on
// disk against the rows.
TEST(BmpCorpus, QuestionableAndBadFilesAsTheTableSays) {
    SKIP_WITHOUT_SUITE();
    const auto index = readIndex();
    std::set<std::string> listed;
    for (const Choice& c : kChoices) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.why);
        listed.insert(c.file);
        // Has to stop here, since index.at below would throw for a file that is not listed.
        ASSERT_TRUE(index.count(c.file)) << "not in INDEX.tsv";
        try {
            const GrayPicture picture = readBmpAsGray(kSuite / c.file);
            // A failed EXPECT throws nothing, so the catch below sees only what the reader itself
            // refuses.
            EXPECT_EQ(c.verdict, Decodes) << "decoded, but the table says refused";
            const std::string reference = referenceFor(index.at(c.file));
            // With the wrong verdict the failure is already recorded, and comparing pixels would
            // only add noise.
            if (c.verdict == Decodes && !reference.empty()) {
                expectMatches(picture, reference, c.tolerance);
            }
        } catch (const PictureError& e) {
            EXPECT_EQ(c.verdict, Refused) << "refused: " << e.what();
            // An empty reason is found in every text, so a Refused row has to give one for this to
            // check anything.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // Every q/ and b/ file has its line in the table.
    for (const char* folder : {"q", "b"}) {
        // Whatever lies directly in the folder needs a row, whatever its extension.
        for (const auto& entry : fs::directory_iterator(kSuite / folder)) {
            // Joined with "/" by hand, so the name equals the table's spelling on systems with
            // another separator too.
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            EXPECT_TRUE(listed.count(name)) << name << " is missing from the table";
        }
    }
}

// Reading the header has to succeed even for files whose pixels are refused, so the two calls are
// guarded by separate try blocks.
TEST(BmpCorpus, InfoReadsEveryHeaderTheReaderKnows) {
    SKIP_WITHOUT_SUITE();
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : fs::directory_iterator(kSuite / folder)) {
            SCOPED_TRACE(entry.path().string());
            try {
                const BmpInfo info = readBmpInfo(entry.path());
                // The facts as the file stores them, and the size of the picture they describe.
                const testing_support::Bytes bytes = testing_support::readFile(entry.path());
                // The header size is the four bytes at offset 14, so it ends at byte 18. A shorter
                // file must not reach the two get32 calls.
                ASSERT_GE(bytes.size(), 18u);
                EXPECT_EQ(info.pixelOffset, testing_support::get32(bytes, 10));
                EXPECT_EQ(info.headerSize, testing_support::get32(bytes, 14));
                GrayPicture picture;
                // Keeps a refusal of the pixels away from the outer catch, which accepts only a
                // complaint about the header size.
                try {
                    picture = readBmpAsGray(entry.path());
                } catch (const PictureError&) {
                    continue;  // the pixels cannot be decoded; the facts above still hold
                }
                EXPECT_EQ(picture.width, info.width);
                // The header's height is negative for a top-down picture, the decoded one is not:
                // -64 is compared as 64.
                EXPECT_EQ(picture.height, info.height < 0 ? -info.height : info.height);
            } catch (const PictureError& e) {
                // Only a header of an unknown size stops the facts from being read.
                EXPECT_NE(std::string(e.what()).find("header size"), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace greyloom
