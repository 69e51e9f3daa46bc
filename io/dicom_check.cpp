/*
 * Walks a DICOM file element by element, decoding no pixels, and either returns the layout of its
 * picture or throws PictureError. The meta group is read first for the transfer syntax, which sets
 * the header form and byte order of a second Walker. In that one, dataSet and sequence call each
 * other for nested items, fragments steps over compressed pixels, and top-level attributes of
 * group 0028 gather in the layout. The walk stops at the pixel data; the gathered attributes are
 * then checked against one another.
 */
#include "io/dicom_check.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "picture/memory_limit.hpp"

namespace greyloom {
namespace {

// DICOM's marker for a length left open, where a delimiter ends the value. It must be tested for
// before a length is compared with the bytes remaining: taken as a number, it would make an
// open-ended value look truncated.
constexpr std::uint32_t kUndefined = 0xffffffffu;
constexpr int kDeepestSequence = 32;  // real files nest a few levels; more is an attack

[[noreturn]] void truncated() {
    throw PictureError("the DICOM file is truncated: an element runs past its end");
}
[[noreturn]] void corrupt(const std::string& why) {
    throw PictureError("the DICOM file is corrupt: " + why);
}

// Positions are absolute file offsets, and at <= end holds throughout: lengths are compared with
// end - at before they are added, so the unsigned arithmetic cannot wrap. One Walker serves one
// data set, as found_ and layout_ are never reset.
class Walker {
  public:
    // The length is as the file states it, possibly kUndefined and not yet held against the end,
    // which is left to the caller. The flags come from the VR, so they stay false for implicit
    // headers, items and delimiters.
    struct Header {
        std::uint16_t group = 0, element = 0;
        std::uint32_t length = 0;
        std::uint64_t value = 0;  // where the value starts
        bool isSequence = false, isUnknown = false, isBinary = false;
    };

    Walker(ByteSource& source, bool implicit, bool bigEndian)
        : source_(source), implicit_(implicit), bigEndian_(bigEndian) {}

    // Walks the elements of a data set in [at, end), or up to its item delimiter; returns where
    // it ends. The file's own data set (depth 0) ends at the pixel data.
    std::uint64_t dataSet(std::uint64_t at, std::uint64_t end, int depth, bool untilDelimiter) {
        while (at < end) {
            const Header h = header(at, end);
            if (h.group == 0xfffe && h.element == 0xe00d) {
                if (!untilDelimiter) corrupt("an item ends where none began");
                // This is just past the delimiter's 8 bytes, where the enclosing sequence looks
                // for its next item.
                return h.value;
            }
            if (h.group == 0xfffe) corrupt("an item stands outside any sequence");
            // The bounds are tested here because pixelModule reads the value before the general
            // length check further down. Depth 0 keeps the attributes of an icon inside a sequence
            // from overwriting the picture's own.
            if (depth == 0 && h.group == 0x0028 && h.length != kUndefined &&
                h.length <= end - h.value)
                pixelModule(h);
            if (depth == 0 && h.group == 0x7fe0 && h.element == 0x0010) {
                // pixelData throws on truncated pixels, so found_ means they were there in full.
                // Returning the end leaves anything after them unread.
                pixelData(h, end);
                found_ = true;
                return end;
            }
            if (h.length == kUndefined) {
                // A sequence, or an icon's compressed pixels; a UN sequence's items are implicit.
                if (h.isBinary) {
                    at = fragments(h.value, end);
                } else if (implicit_ || h.isSequence || h.isUnknown) {
                    // Implicit headers hold for the items of a UN sequence alone. Without the
                    // restore, the elements after it in an explicit file would be read as if they
                    // had no VR.
                    const bool was = implicit_;
                    implicit_ = implicit_ || h.isUnknown;
                    at = sequence(h.value, end, depth + 1, true);
                    implicit_ = was;
                } else {
                    corrupt("an element of undefined length is no sequence");
                }
            } else {
                if (h.length > end - h.value) truncated();
                // The walk is for its checks alone: the end is already known from the length, so
                // the result is dropped.
                if (h.isSequence) sequence(h.value, h.value + h.length, depth + 1, false);
                at = h.value + h.length;
            }
        }
        // Running out of bytes is the proper end of an item with a length, but not of one that a
        // delimiter should close.
        if (untilDelimiter) truncated();
        return at;
    }

    // Reads 8 bytes first, which is all the short form has, and 12 only for the long one. For
    // example, little-endian 28 00 10 00 'U' 'S' 02 00 is group 0028, element 0010, length 2, with
    // the value at at + 8.
    Header header(std::uint64_t at, std::uint64_t end) {
        if (end - at < 8) truncated();
        const std::uint8_t* p = source_.at(at, 8);
        Header h;
        h.group = u16(p);
        h.element = u16(p + 2);
        // Items and delimiters have no VR, whatever the transfer syntax.
        if (implicit_ || h.group == 0xfffe) {
            h.length = u32(p + 4);
            h.value = at + 8;
            return h;
        }
        const std::string_view vr(reinterpret_cast<const char*>(p + 4), 2);
        if (vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z') corrupt("a VR is not one");
        // These VRs have two reserved bytes and then a 32-bit length, so the value starts at at +
        // 12. Any other pair of capitals is read as the short form, with a 16-bit length.
        static constexpr std::string_view kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                     "SV", "UC", "UN", "UR", "UT", "UV"};
        bool isLong = false;
        for (const std::string_view l : kLong) isLong = isLong || l == vr;
        h.isSequence = vr == "SQ";
        h.isUnknown = vr == "UN";
        h.isBinary = vr == "OB" || vr == "OW";
        if (isLong) {
            if (end - at < 12) truncated();
            p = source_.at(at, 12);
            h.length = u32(p + 8);
            h.value = at + 12;
        } else {
            h.length = u16(p + 6);
            h.value = at + 8;
        }
        return h;
    }

    bool foundPixels() const { return found_; }
    const DicomLayout& layout() const { return layout_; }

  private:
    std::uint16_t u16(const std::uint8_t* p) const {
        return static_cast<std::uint16_t>(bigEndian_ ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
    }
    // Each half is widened before the shift, since a 16-bit value would be promoted to a signed
    // int and could overflow. The bytes 01 02 03 04 give 0x04030201 in little endian and
    // 0x01020304 in big endian.
    std::uint32_t u32(const std::uint8_t* p) const {
        return bigEndian_ ? std::uint32_t{u16(p)} << 16 | u16(p + 2)
                          : std::uint32_t{u16(p)} | std::uint32_t{u16(p + 2)} << 16;
    }

    // The items of a sequence in [at, end), or up to its delimiter; returns where it ends.
    std::uint64_t sequence(std::uint64_t at, std::uint64_t end, int depth, bool untilDelimiter) {
        // This bounds the recursion between sequence and dataSet. A top-level sequence has depth
        // 1, so 32 nested levels pass and the 33rd is refused.
        if (depth > kDeepestSequence) corrupt("its sequences nest too deep");
        while (at < end) {
            if (end - at < 8) truncated();
            const std::uint8_t* p = source_.at(at, 8);
            const std::uint16_t group = u16(p), element = u16(p + 2);
            const std::uint32_t length = u32(p + 4);
            at += 8;
            if (group == 0xfffe && element == 0xe0dd) {
                if (!untilDelimiter) corrupt("a sequence ends where it has a length");
                return at;
            }
            if (group != 0xfffe || element != 0xe000) corrupt("a sequence holds a non-item");
            if (length == kUndefined) {
                at = dataSet(at, end, depth, true);
            } else {
                if (length > end - at) truncated();
                // With a length given, dataSet sees the item's end as its own limit, so no element
                // inside can reach into the next item.
                dataSet(at, at + length, depth, false);
                at += length;
            }
        }
        if (untilDelimiter) truncated();
        return at;
    }

    // Compressed pixels: an offset table and fragments, each a little-endian item of a length
    // that lies in the file, then the delimiter; returns where they end.
    std::uint64_t fragments(std::uint64_t at, std::uint64_t end) {
        for (;;) {
            if (end - at < 8) {
                throw PictureError(
                    "the DICOM file is truncated: its compressed pixel data ends before its "
                    "last fragment");
            }
            const std::uint8_t* p = source_.at(at, 8);
            const auto le16 = [](const std::uint8_t* q) {
                return static_cast<std::uint16_t>(q[0] | (q[1] << 8));
            };
            const std::uint16_t group = le16(p), element = le16(p + 2);
            const std::uint32_t length = std::uint32_t{le16(p + 4)} | std::uint32_t{le16(p + 6)}
                                                                          << 16;
            at += 8;
            // The delimiter is the one way out of the loop without an error. Fragments of length
            // 0, such as an empty offset table, are accepted.
            if (group == 0xfffe && element == 0xe0dd) return at;
            if (group != 0xfffe || element != 0xe000 || length == kUndefined)
                corrupt("its compressed pixel data holds a non-fragment");
            if (length > end - at) {
                throw PictureError(
                    "the DICOM file is truncated: a fragment of its compressed pixel data runs "
                    "past its end");
            }
            at += length;
        }
    }

    // The attributes of the image pixel module, as they come.
    void pixelModule(const Header& h) {
        if (h.element == 0x0004) {
            // Sixteen bytes hold the longest name accepted later, MONOCHROME1 or MONOCHROME2, with
            // its padding. The cap also bounds the text that a refusal quotes.
            const std::size_t n = std::min<std::size_t>(h.length, 16);
            std::string text(reinterpret_cast<const char*>(source_.at(h.value, n)), n);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
            layout_.photometric = text;
            return;
        }
        // Points at the layout field to fill, so that the length check and the read are written
        // once. Other elements of the group return before that check and may have any length; a
        // repeated attribute replaces the earlier value.
        std::optional<std::uint16_t>* value = nullptr;
        switch (h.element) {
            case 0x0002:
                value = &layout_.samples;
                break;
            case 0x0010:
                value = &layout_.rows;
                break;
            case 0x0011:
                value = &layout_.columns;
                break;
            case 0x0100:
                value = &layout_.bitsAllocated;
                break;
            case 0x0101:
                value = &layout_.bitsStored;
                break;
            case 0x0102:
                value = &layout_.highBit;
                break;
            case 0x0103:
                value = &layout_.representation;
                break;
            default:
                return;
        }
        if (h.length != 2) corrupt("an attribute of its picture has the wrong length");
        *value = u16(source_.at(h.value, 2));
    }

    void pixelData(const Header& h, std::uint64_t end) {
        // The open length has to be handled first, or the comparison below would report compressed
        // pixels as truncated.
        if (h.length == kUndefined) {
            layout_.encapsulated = true;
            fragments(h.value, end);
            return;
        }
        if (h.length > end - h.value) {
            throw PictureError("the DICOM file is truncated: its pixel data needs " +
                               byteSizeText(h.length) + ", the file holds " +
                               byteSizeText(end - h.value));
        }
        layout_.pixelBytes = h.length;
    }

    ByteSource& source_;
    bool implicit_, bigEndian_;
    bool found_ = false;
    DicomLayout layout_;
};

void checkPixelModule(const DicomLayout& l) {
    const std::pair<const std::optional<std::uint16_t>*, const char*> required[] = {
        {&l.samples, "samples per pixel"},
        {&l.rows, "rows"},
        {&l.columns, "columns"},
        {&l.bitsAllocated, "bits allocated"},
        {&l.bitsStored, "bits stored"},
        {&l.highBit, "high bit"},
        {&l.representation, "pixel representation"}};
    // All seven must be present before the checks below, which dereference them without asking
    // again.
    for (const auto& [value, name] : required) {
        if (!value->has_value())
            throw PictureError(std::string("the DICOM picture does not say its ") + name);
    }
    const bool gray = l.photometric == "MONOCHROME1" || l.photometric == "MONOCHROME2";
    // YBR_RCT and YBR_ICT are the names DICOM gives to JPEG 2000's colour transforms of RGB, so
    // they count as RGB here. Others, such as YBR_FULL, are refused.
    const bool rgb =
        l.photometric == "RGB" || l.photometric == "YBR_RCT" || l.photometric == "YBR_ICT";
    if (!gray && !rgb) {
        throw PictureError("the DICOM picture's colour model " +
                           (l.photometric.empty() ? std::string("(none)") : l.photometric) +
                           " is not read; MONOCHROME1, MONOCHROME2 and RGB are");
    }
    if (*l.samples != (gray ? 1 : 3))
        throw PictureError("the DICOM picture's samples per pixel do not fit its colour model");
    const unsigned allocated = *l.bitsAllocated, stored = *l.bitsStored, high = *l.highBit;
    if (allocated != 8 && allocated != 16 && allocated != 32) {
        throw PictureError("the DICOM picture has " + std::to_string(allocated) +
                           " bits allocated per sample; 8, 16 or 32 are read");
    }
    // With 16 bits allocated and 12 stored, a high bit of 10 fails here, as 12 bits do not fit
    // below it. A high bit of 15 passes here but is refused by the next check, which accepts only
    // 11.
    if (stored == 0 || stored > allocated || high >= allocated || high + 1 < stored)
        throw PictureError("the DICOM picture's bits stored and high bit do not fit its samples");
    // GDCM takes the stored bits to be the lowest: other files would read wrong.
    if (high + 1 != stored) {
        throw PictureError("the DICOM picture's high bit (" + std::to_string(high) +
                           ") is not its bits stored less one; such files are not read");
    }
    if (*l.representation > 1)
        throw PictureError("the DICOM picture's pixel representation is neither 0 nor 1");
    if (*l.rows == 0 || *l.columns == 0) throw PictureError("the DICOM picture has no pixels");
}

}  // namespace

DicomLayout checkDicomStructure(ByteSource& source) {
    const std::uint64_t size = source.size();
    // The signature follows a 128-byte preamble, so the size test must come first to keep the read
    // at 128 inside the file.
    if (size < 132 ||
        std::string_view(reinterpret_cast<const char*>(source.at(128, 4)), 4) != "DICM")
        throw PictureError("not a DICOM file (no DICM signature)");
    // The file meta group: explicit VR little endian, group 0002 only; it names the syntax of
    // the rest.
    Walker meta(source, false, false);
    std::uint64_t at = 132;
    std::string syntax;
    for (;;) {
        const Walker::Header h = meta.header(at, size);
        if (h.group != 0x0002) break;
        if (h.length == kUndefined || h.length > size - h.value) truncated();
        // A longer value is passed over, not cut short, so the syntax stays empty and the file is
        // refused below.
        if (h.element == 0x0010 && h.length <= 64) {
            const auto* p = reinterpret_cast<const char*>(source.at(h.value, h.length));
            syntax.assign(p, h.length);
        }
        at = h.value + h.length;
    }
    while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
    if (syntax.empty()) corrupt("it names no transfer syntax");
    // Everything after the meta group is deflated in this syntax, so there are no element headers
    // to walk.
    if (syntax == "1.2.840.10008.1.2.1.99") throw PictureError("deflated DICOM files are not read");
    // Any other syntax, the compressed ones included, is walked as explicit VR little endian; an
    // unfamiliar one is not refused here.
    Walker walker(source, syntax == "1.2.840.10008.1.2", syntax == "1.2.840.10008.1.2.2");
    walker.dataSet(at, size, 0, false);
    if (!walker.foundPixels()) throw PictureError("the DICOM file holds no pixel data");
    const DicomLayout& l = walker.layout();
    checkPixelModule(l);
    // The layout is copied out of the walker, which ends with this function.
    return l;
}

}  // namespace greyloom
