// The greyloom Python module: the Qt-free core's reading, settings, tables, writing and
// histograms over numpy arrays. The C++ work runs without the GIL; arrays of 8-bit and 16-bit
// levels view the picture as read.

#include <pybind11/numpy.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "io/files/byte_source.hpp"
#include "io/files/program_modules.hpp"
#include "io/readers/picture_formats.hpp"
#include "io/readers/picture_reader.hpp"
#include "io/tables/lut_formats.hpp"
#include "io/tables/settings_file.hpp"
#include "io/writers/picture_writer.hpp"
#include "mapping/auto_positions.hpp"
#include "mapping/collection.hpp"
#include "mapping/color_maps.hpp"
#include "mapping/display_range.hpp"
#include "mapping/presets.hpp"
#include "mapping/settings.hpp"
#include "mapping/stretch.hpp"
#include "picture/display_name.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"
#include "picture/picture_levels.hpp"

namespace py = pybind11;
using namespace greyloom;

namespace {

// What read() tells of a picture besides its levels, and all that the tables need of it.
struct Facts {
    std::string format;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t pages = 1;
    std::uint64_t page = 1;
    std::string orientation = "none";
    SampleScale scale;
    LevelCounts counts;  // of the source levels (scale.levelCount() entries)
    std::optional<SourceFile> source;
};

using Levels = py::array;

SampleDepth depthNamed(const std::string& name) {
    if (name == "8-bit") return SampleDepth::Eight;
    if (name == "16-bit") return SampleDepth::Sixteen;
    if (name == "32-bit float") return SampleDepth::Float;
    throw std::invalid_argument("depth must be \"8-bit\", \"16-bit\" or \"32-bit float\" (got \"" +
                                name + "\")");
}

// The CLI's rule for a position: an integer in the mode's range.
std::int32_t checkedPosition(std::int32_t value, const char* what, std::int32_t low,
                             std::int32_t high, std::string_view mode) {
    if (value < low || value > high) {
        throw std::invalid_argument(std::string(what) + " must be an integer from " +
                                    std::to_string(low) + " to " + std::to_string(high) +
                                    " in mode " + std::string(mode) + " (got \"" +
                                    std::to_string(value) + "\")");
    }
    return value;
}

void setMode(Settings& s, const std::string& text) {
    const std::optional<Mode> mode = parseMode(text);
    if (!mode) {
        throw std::invalid_argument("mode must be an index from 0 to 7 or one of " + modeNames() +
                                    " (got \"" + text + "\")");
    }
    s.mode = *mode;
}

void checkPositions(const Settings& s) {
    if (s.table) return;  // a table made elsewhere stands for the positions
    const ModePreset& p = presetFor(s.mode);
    checkedPosition(s.b, "b", p.brightMin, kBrightMax, p.name);
    checkedPosition(s.c, "c", p.contrastMin.value_or(0), p.contrastMax, p.name);
}

void setRange(Settings& s, const std::optional<std::string>& text) {
    if (!text) {
        s.range.reset();
        return;
    }
    const std::optional<RangeChoice> range = parseRangeChoice(*text);
    if (!range) {
        throw std::invalid_argument("range must be " + std::string(kRangeChoices) +
                                    " "
                                    "(got \"" +
                                    *text + "\")");
    }
    s.range = range;
}

void setStretch(Settings& s, const std::string& text) {
    std::string why;
    const std::optional<Stretch> stretch = parseStretch(text, &why);
    if (!stretch) throw std::invalid_argument("stretch \"" + text + "\": " + why);
    s.stretch = *stretch;
}

void setColors(Settings& s, const std::string& name) {
    const std::optional<NamedColors> colors = colorsNamed(name);
    if (!colors) {
        throw std::invalid_argument("colors " + displayName(std::filesystem::path(name)) + ": " +
                                    unknownColorsText());
    }
    s.colors = colors->table;
    s.colorsName = colors->name;
}

Settings makeSettings(const std::string& mode, std::optional<std::int32_t> b,
                      std::optional<std::int32_t> c, const std::optional<std::string>& range,
                      const std::string& stretch, const std::string& colors) {
    Settings s;
    setMode(s, mode);
    const ModePreset& p = presetFor(s.mode);
    s.b = b.value_or(p.brightPosition);
    s.c = c.value_or(p.contrastPosition);
    checkPositions(s);
    setRange(s, range);
    setStretch(s, stretch);
    setColors(s, colors);
    return s;
}

// A settings value as it travels: what a written picture's record says of its own file goes.
Settings asChosen(Settings s) {
    s.rangedFrom.clear();
    s.source.reset();
    return s;
}

Levels uint8Array(const std::vector<std::uint8_t>& v) {
    py::array_t<std::uint8_t> out(static_cast<py::ssize_t>(v.size()));
    std::memcpy(out.mutable_data(), v.data(), v.size());
    return out;
}

Levels colorArray(const ColorTable& table) {
    py::array_t<std::uint8_t> out({256, 3});
    auto m = out.mutable_unchecked<2>();
    for (py::ssize_t v = 0; v < 256; ++v) {
        const ColorEntry& e = table[static_cast<std::size_t>(v)];
        m(v, 0) = e.red;
        m(v, 1) = e.green;
        m(v, 2) = e.blue;
    }
    return out;
}

Levels levelsArray(const ColorTable& table) {
    std::vector<std::uint8_t> v(256);
    for (std::size_t i = 0; i < 256; ++i) v[i] = shownLevel(table[i]);
    return uint8Array(v);
}

// The array's levels at the facts' depth, one call per pixel (rows top first), without the GIL.
template <class Visit>
void forEachLevel(const Levels& levels, const Facts& facts, Visit&& visit) {
    if (levels.ndim() != 2)
        throw std::invalid_argument("levels must be a 2-D array (rows, columns)");
    const SampleScale& scale = facts.scale;
    const auto rows = levels.shape(0);
    const auto columns = levels.shape(1);
    const auto expect = [&](bool ok, const char* dtype) {
        if (!ok) {
            throw std::invalid_argument(std::string("levels of a ") + scale.depthName() +
                                        " picture must be " + dtype + " (got " +
                                        std::string(py::str(levels.dtype())) + ")");
        }
    };
    const auto walk = [&](auto tag, auto toLevel) {
        using T = decltype(tag);
        const auto view = levels.unchecked<T, 2>();
        py::gil_scoped_release free;
        for (py::ssize_t y = 0; y < rows; ++y)
            for (py::ssize_t x = 0; x < columns; ++x) visit(y, x, toLevel(view(y, x)));
    };
    switch (scale.depth) {
        case SampleDepth::Eight:
            expect(py::isinstance<py::array_t<std::uint8_t>>(levels), "uint8");
            walk(std::uint8_t{}, [](std::uint8_t v) { return std::uint32_t{v}; });
            break;
        case SampleDepth::Sixteen:
            expect(py::isinstance<py::array_t<std::uint16_t>>(levels), "uint16");
            walk(std::uint16_t{}, [](std::uint16_t v) { return std::uint32_t{v}; });
            break;
        case SampleDepth::Float: {
            const auto toLevel = [&scale](double v) -> std::uint32_t {
                if (!std::isfinite(v)) return 0;  // as the readers hold NaN and infinities
                const std::int64_t level = scale.levelOf(v);
                return static_cast<std::uint32_t>(std::clamp<std::int64_t>(level, 0, 65535));
            };
            if (py::isinstance<py::array_t<float>>(levels)) {
                walk(float{}, toLevel);
            } else {
                expect(py::isinstance<py::array_t<double>>(levels), "float32 or float64");
                walk(double{}, toLevel);
            }
            break;
        }
    }
}

LevelCounts countsOf(const Levels& levels, const Facts& facts) {
    LevelCounts counts(facts.scale.levelCount());
    forEachLevel(levels, facts, [&](py::ssize_t, py::ssize_t, std::uint32_t l) { ++counts[l]; });
    return counts;
}

// The source picture again, for what needs the pixels themselves (zscale).
SourcePicture sourceOf(const Levels& levels, const Facts& facts) {
    SourcePicture source;
    source.scale = facts.scale;
    const auto w = static_cast<std::int32_t>(levels.shape(1));
    const auto h = static_cast<std::int32_t>(levels.shape(0));
    if (facts.scale.deep()) {
        source.deep.width = w;
        source.deep.height = h;
        source.deep.levels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        forEachLevel(levels, facts, [&](py::ssize_t y, py::ssize_t x, std::uint32_t l) {
            source.deep.levels[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint16_t>(l);
        });
    } else {
        source.gray = allocateGrayPicture(w, h);
        forEachLevel(levels, facts, [&](py::ssize_t y, py::ssize_t x, std::uint32_t l) {
            source.gray.row(static_cast<std::int32_t>(y))[x] = static_cast<std::uint8_t>(l);
        });
    }
    return source;
}

// The settings as the command line resolves them for this picture, and their tables.
struct Resolved {
    Settings settings;
    Tables tables;
};

Resolved resolve(const Settings& asked, const Facts& facts, const LevelCounts& counts,
                 const Levels* levels) {
    checkPositions(asked);
    std::optional<SourcePicture> picture;
    if (needsPixels(asked)) {
        if (levels == nullptr)
            throw std::invalid_argument(
                "a zscale range is chosen from the pixels: give the levels");
        picture = sourceOf(*levels, facts);
    }
    py::gil_scoped_release free;
    const DisplayRange range = rangeOf(asked, facts.scale, counts, picture ? &*picture : nullptr);
    Resolved r{resolvedFor(asked, range, facts.scale), {}};
    r.tables = tablesOf(r.settings, facts.scale, counts);
    return r;
}

// The file's pixels and palette: an 8-bit picture keeps its levels (the range in its table), a
// deeper one holds its ranged levels; baked, the mapped levels with the colours as palette.
GrayPicture writtenOf(const Levels& levels, const Facts& facts, const Tables& tables, bool bake) {
    const auto w = static_cast<std::int32_t>(levels.shape(1));
    const auto h = static_cast<std::int32_t>(levels.shape(0));
    GrayPicture picture = allocateGrayPicture(w, h);
    std::array<std::uint8_t, 256> baked{};
    for (std::size_t v = 0; v < 256; ++v)
        baked[v] = bake ? shownLevel(tables.written[v]) : std::uint8_t(v);
    const bool deep = facts.scale.deep();
    forEachLevel(levels, facts, [&](py::ssize_t y, py::ssize_t x, std::uint32_t l) {
        const std::uint8_t stored = deep ? tables.rangeTable[l] : static_cast<std::uint8_t>(l);
        picture.row(static_cast<std::int32_t>(y))[x] = baked[stored];
    });
    picture.table = bake ? identityTable() : tables.written;
    return picture;
}

py::tuple readPicturePy(const std::filesystem::path& path, std::uint64_t page,
                        std::optional<std::uint64_t> maxMemory) {
    if (page < 1) throw std::invalid_argument("page must be a page number from 1");
    ReadOptions options;
    if (maxMemory) options.limit = {*maxMemory, "max_memory"};
    options.page = page - 1;
    auto facts = std::make_unique<Facts>();
    auto source = std::make_unique<SourcePicture>();
    {
        py::gil_scoped_release free;
        ByteSource file(path);
        const PictureInfo info = readPictureInfo(file);
        *source = readPicture(file, options);
        facts->format = std::string(factsOf(info.format).name);
        facts->orientation = info.bmp ? "none" : info.orientation;
        facts->pages = info.pages;
        facts->page = page;
        facts->width = source->width();
        facts->height = source->height();
        facts->scale = source->scale;
        facts->counts = countSourceLevels(*source);
        facts->source = sourceFileOf(path);
    }
    const auto h = static_cast<py::ssize_t>(source->height());
    const auto w = static_cast<py::ssize_t>(source->width());
    Levels levels;
    if (source->scale.depth == SampleDepth::Float) {
        // The values of the levels Greyloom maps: exact for whole-number data.
        py::array_t<float> values({h, w});
        float* out = values.mutable_data();
        const SampleScale& scale = source->scale;
        {
            py::gil_scoped_release free;
            for (std::size_t i = 0; i < source->deep.levels.size(); ++i)
                out[i] = static_cast<float>(scale.valueOf(source->deep.levels[i]));
        }
        levels = std::move(values);
    } else {
        // A view of the picture as read, which the array keeps alive.
        SourcePicture* held = source.release();
        py::capsule owner(held, [](void* p) { delete static_cast<SourcePicture*>(p); });
        if (held->isDeep()) {
            levels = py::array_t<std::uint16_t>({h, w},
                                                {static_cast<py::ssize_t>(w * 2), py::ssize_t{2}},
                                                held->deep.levels.data(), owner);
        } else {
            levels = py::array_t<std::uint8_t>(
                {h, w}, {static_cast<py::ssize_t>(held->gray.stride()), py::ssize_t{1}},
                held->gray.levels.data(), owner);
        }
    }
    return py::make_tuple(levels, std::move(*facts));
}

// The facts of levels held elsewhere (an array, a chunked one's blocks), without their counts.
Facts factsForDepth(const std::string& depth, std::optional<double> minimum,
                    std::optional<double> maximum) {
    Facts facts;
    facts.format = "array";
    facts.scale.depth = depthNamed(depth);
    facts.scale.fullMax = facts.scale.deep() ? 65535 : 255;
    if (facts.scale.depth == SampleDepth::Float) {
        if (!minimum || !maximum || !(*minimum <= *maximum))
            throw std::invalid_argument(
                "a float array needs its minimum and maximum (minimum <= maximum)");
        facts.scale.minimum = *minimum;
        facts.scale.step = *maximum > *minimum ? (*maximum - *minimum) / 65535.0 : 1.0;
    }
    return facts;
}

Facts factsForArray(const Levels& levels, const std::optional<std::string>& depth,
                    std::optional<double> minimum, std::optional<double> maximum) {
    const std::string kind = depth                                                ? *depth
                             : py::isinstance<py::array_t<std::uint8_t>>(levels)  ? "8-bit"
                             : py::isinstance<py::array_t<std::uint16_t>>(levels) ? "16-bit"
                                                                                  : "32-bit float";
    Facts facts = factsForDepth(kind, minimum, maximum);
    facts.width = levels.ndim() == 2 ? static_cast<std::int32_t>(levels.shape(1)) : 0;
    facts.height = levels.ndim() == 2 ? static_cast<std::int32_t>(levels.shape(0)) : 0;
    facts.counts = countsOf(levels, facts);
    return facts;
}

// Each level through a table over the levels (scale.levelCount() entries): one block of a
// chunked picture mapped.
Levels lookupPy(const Levels& levels, const Facts& facts,
                const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>& table) {
    if (table.ndim() != 1 || static_cast<std::size_t>(table.shape(0)) != facts.scale.levelCount())
        throw std::invalid_argument("the table must have one entry per level (" +
                                    std::to_string(facts.scale.levelCount()) + ")");
    if (levels.ndim() != 2)
        throw std::invalid_argument("levels must be a 2-D array (rows, columns)");
    py::array_t<std::uint8_t> out({levels.shape(0), levels.shape(1)});
    std::uint8_t* o = out.mutable_data();
    const std::uint8_t* t = table.data();
    const auto columns = levels.shape(1);
    forEachLevel(levels, facts,
                 [&](py::ssize_t y, py::ssize_t x, std::uint32_t l) { o[y * columns + x] = t[l]; });
    return out;
}

py::dict tablePy(const Settings& settings, const Facts& facts,
                 const std::optional<Levels>& levels) {
    if (facts.counts.empty()) {
        const bool counted = !settings.range || settings.range->kind != RangeChoice::Kind::Values ||
                             settings.stretch.kind == Stretch::Kind::Equalize;
        if (counted && (facts.scale.deep() || settings.range))
            throw std::invalid_argument(
                "these facts hold no counts: give the range in numbers (range=\"LOW:HIGH\"), "
                "without equalize");
    }
    LevelCounts none;
    const LevelCounts& counts = facts.counts.empty() ? none : facts.counts;
    const Resolved r = resolve(settings, facts, counts, levels ? &*levels : nullptr);
    py::dict out;
    out["range"] = py::make_tuple(facts.scale.valueOf(r.tables.range.low),
                                  facts.scale.valueOf(r.tables.range.high));
    out["range_table"] = uint8Array(r.tables.rangeTable);
    out["mapping"] = levelsArray(r.tables.mapping);
    out["colors"] = colorArray(r.tables.colors);
    out["written"] = levelsArray(r.tables.written);
    out["palette"] = colorArray(colored(r.tables.written, r.tables.colors));
    out["settings"] = r.settings;
    return out;
}

py::tuple applyPy(const Levels& levels, const Settings& settings, const Facts& facts, bool bake) {
    const LevelCounts counts = countsOf(levels, facts);
    const Resolved r = resolve(settings, facts, counts, &levels);
    const GrayPicture picture = writtenOf(levels, facts, r.tables, bake);
    py::array_t<std::uint8_t> indices(
        {static_cast<py::ssize_t>(picture.height), static_cast<py::ssize_t>(picture.width)});
    auto m = indices.mutable_unchecked<2>();
    for (std::int32_t y = 0; y < picture.height; ++y)
        std::memcpy(m.mutable_data(y, 0), picture.row(y), static_cast<std::size_t>(picture.width));
    return py::make_tuple(indices, colorArray(colored(picture.table, r.tables.colors)));
}

void writePy(const std::filesystem::path& path, const Levels& levels, const Settings& settings,
             const Facts& facts, bool overwrite, bool bake) {
    const std::optional<WriteFormat> format = formatOfName(path);
    if (!format) {
        throw std::invalid_argument(displayName(path) +
                                    ": the name must end in .bmp or .png (any case)");
    }
    const LevelCounts counts = countsOf(levels, facts);
    const Resolved r = resolve(settings, facts, counts, &levels);
    const GrayPicture picture = writtenOf(levels, facts, r.tables, bake);
    py::gil_scoped_release free;
    std::string note;
    if (recordable(r.settings)) {
        Settings carried = r.settings;
        if (facts.scale.deep()) carried.rangedFrom = facts.scale.depthName();
        carried.source = facts.source;
        note = settingsText(carried);
    }
    writePicture(path, picture, colored(picture.table, r.tables.colors), *format,
                 overwrite ? Existing::Replace : Existing::Keep, note);
}

// The 256 ranged counts and the span they cover, as histogram --format json gives them.
py::dict histogramPy(const Levels& levels, const Facts& facts,
                     const std::optional<Settings>& asked) {
    const LevelCounts counts = countsOf(levels, facts);
    const Resolved r = resolve(asked.value_or(Settings{}), facts, counts, &levels);
    Histogram ranged{};
    {
        py::gil_scoped_release free;
        ranged = rangedCounts(counts, r.tables.rangeTable);
    }
    py::array_t<std::uint64_t> out(256);
    std::memcpy(out.mutable_data(), ranged.data(), sizeof(std::uint64_t) * 256);
    py::dict d;
    d["counts"] = out;
    d["range"] = py::make_tuple(facts.scale.valueOf(r.tables.range.low),
                                facts.scale.valueOf(r.tables.range.high));
    d["depth"] = facts.scale.depthName();
    d["settings"] = r.settings;
    return d;
}

Settings autoPy(const py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>& counts,
                const std::string& depth, double low, double high, const std::string& mode) {
    if (counts.ndim() != 1 || counts.shape(0) != 256)
        throw std::invalid_argument("a histogram has 256 counts");
    SpanHistogram h;
    h.depth = depth;
    depthNamed(depth);
    h.low = low;
    h.high = high;
    std::memcpy(h.counts.data(), counts.data(), sizeof(std::uint64_t) * 256);
    Settings s;
    setMode(s, mode);
    return autoFromHistogram(h, s.mode);
}

py::tuple factsState(const Facts& f) {
    py::bytes counts(reinterpret_cast<const char*>(f.counts.data()),
                     f.counts.size() * sizeof(std::uint64_t));
    py::object source = py::none();
    if (f.source) source = py::make_tuple(f.source->name, f.source->bytes, f.source->modified);
    const SampleScale& s = f.scale;
    return py::make_tuple(f.format, f.width, f.height, f.pages, f.page, f.orientation,
                          static_cast<int>(s.depth), s.fullMax, s.minimum, s.step, s.nonFinite,
                          s.autoRangeFirst, s.hasWindow, s.windowLow, s.windowHigh, counts, source);
}

Facts factsFromState(const py::tuple& t) {
    if (t.size() != 17) throw std::runtime_error("not a greyloom.Facts state");
    Facts f;
    f.format = t[0].cast<std::string>();
    f.width = t[1].cast<std::int32_t>();
    f.height = t[2].cast<std::int32_t>();
    f.pages = t[3].cast<std::uint64_t>();
    f.page = t[4].cast<std::uint64_t>();
    f.orientation = t[5].cast<std::string>();
    SampleScale& s = f.scale;
    s.depth = static_cast<SampleDepth>(t[6].cast<int>());
    s.fullMax = t[7].cast<std::uint32_t>();
    s.minimum = t[8].cast<double>();
    s.step = t[9].cast<double>();
    s.nonFinite = t[10].cast<std::uint64_t>();
    s.autoRangeFirst = t[11].cast<bool>();
    s.hasWindow = t[12].cast<bool>();
    s.windowLow = t[13].cast<double>();
    s.windowHigh = t[14].cast<double>();
    const std::string counts = t[15].cast<std::string>();
    f.counts.resize(counts.size() / sizeof(std::uint64_t));
    std::memcpy(f.counts.data(), counts.data(), f.counts.size() * sizeof(std::uint64_t));
    if (!t[16].is_none()) {
        const auto src = t[16].cast<py::tuple>();
        f.source = SourceFile{src[0].cast<std::string>(), src[1].cast<std::uint64_t>(),
                              src[2].cast<std::string>()};
    }
    return f;
}

}  // namespace

PYBIND11_MODULE(_greyloom, m) {
    m.doc() = "Greyloom's Qt-free core: exact gray-level tables over numpy arrays";

    static py::exception<PictureError> pictureError(m, "PictureError");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const FileExists& e) {
            PyErr_SetString(PyExc_FileExistsError, e.what());
        } catch (const PictureError& e) {
            pictureError(e.what());
        } catch (const WriteError& e) {
            pictureError(e.what());
        }
    });

    m.def(
        "use_modules_from",
        [](const std::filesystem::path& folder) { useProgramModulesFrom(folder); },
        "Where the helper program and the codec modules lie (set by the package).");

    py::class_<Settings>(m, "Settings")
        .def(py::init(&makeSettings), py::arg("mode") = "bright-contrast",
             py::arg("b") = py::none(), py::arg("c") = py::none(), py::arg("range") = py::none(),
             py::arg("stretch") = "linear", py::arg("colors") = "gray")
        .def_property(
            "mode", [](const Settings& s) { return std::string(presetFor(s.mode).name); },
            [](Settings& s, const std::string& v) { setMode(s, v); })
        .def_readwrite("b", &Settings::b)
        .def_readwrite("c", &Settings::c)
        .def_property(
            "range",
            [](const Settings& s) -> std::optional<std::string> {
                if (!s.range) return std::nullopt;
                return rangeChoiceText(*s.range);
            },
            &setRange)
        .def_property(
            "stretch", [](const Settings& s) { return stretchText(s.stretch); }, &setStretch)
        .def_property(
            "colors", [](const Settings& s) { return s.colorsName; }, &setColors)
        .def_property_readonly("table", [](const Settings& s) { return levelsArray(mappingOf(s)); })
        .def_static("from_string",
                    [](const std::string& text) { return asChosen(parseSettings(text)); })
        .def_static(
            "from_file",
            [](const std::filesystem::path& path) { return asChosen(readSettingsFile(path)); },
            "A settings file, or a PNG Greyloom wrote.")
        .def_static(
            "from_png",
            [](const std::filesystem::path& path) {
                const Settings s = readSettingsFile(path);
                if (s.source || !s.rangedFrom.empty() || formatOfName(path) == WriteFormat::Png)
                    return asChosen(s);
                throw PictureError(displayName(path) + " is no PNG");
            })
        .def("to_string", [](const Settings& s) { return settingsText(s); })
        .def(
            "to_file",
            [](const Settings& s, const std::filesystem::path& path, bool overwrite) {
                writeSettingsFile(path, s, overwrite ? Existing::Replace : Existing::Keep);
            },
            py::arg("path"), py::arg("overwrite") = false)
        .def("options", [](const Settings& s) { return settingsOptions(s); })
        .def("validate", &checkPositions)
        .def(py::self == py::self)
        .def("__repr__",
             [](const Settings& s) { return "greyloom.Settings(" + settingsOptions(s) + ")"; })
        .def(py::pickle([](const Settings& s) { return settingsText(s); },
                        [](const std::string& text) { return parseSettings(text); }));

    py::class_<Facts>(m, "Facts")
        .def_readonly("format", &Facts::format)
        .def_readonly("width", &Facts::width)
        .def_readonly("height", &Facts::height)
        .def_readonly("pages", &Facts::pages)
        .def_readonly("page", &Facts::page)
        .def_readonly("orientation", &Facts::orientation)
        .def_property_readonly("depth", [](const Facts& f) { return f.scale.depthName(); })
        .def_property_readonly("levels",
                               [](const Facts& f) {
                                   const DisplayRange d = dataRange(f.counts);
                                   return py::make_tuple(f.scale.valueOf(d.low),
                                                         f.scale.valueOf(d.high));
                               })
        .def_property_readonly("non_finite", [](const Facts& f) { return f.scale.nonFinite; })
        .def_property_readonly("window",
                               [](const Facts& f) -> py::object {
                                   if (!f.scale.hasWindow) return py::none();
                                   return py::make_tuple(f.scale.windowLow, f.scale.windowHigh);
                               })
        .def_static("for_depth", &factsForDepth, py::arg("depth"), py::arg("minimum") = py::none(),
                    py::arg("maximum") = py::none())
        .def_static("for_array", &factsForArray, py::arg("levels"), py::arg("depth") = py::none(),
                    py::arg("minimum") = py::none(), py::arg("maximum") = py::none())
        .def("__repr__",
             [](const Facts& f) {
                 return "greyloom.Facts(" + f.format + ", " + std::to_string(f.width) + "x" +
                        std::to_string(f.height) + ", " + f.scale.depthName() + ")";
             })
        .def(py::pickle(&factsState, &factsFromState));

    m.def("read", &readPicturePy, py::arg("path"), py::arg("page") = 1,
          py::arg("max_memory") = py::none());
    m.def("table", &tablePy, py::arg("settings"), py::arg("facts"), py::arg("levels") = py::none());
    m.def("apply", &applyPy, py::arg("levels"), py::arg("settings"), py::arg("facts"),
          py::arg("bake") = false);
    m.def("write", &writePy, py::arg("path"), py::arg("levels"), py::arg("settings"),
          py::arg("facts"), py::arg("overwrite") = false, py::arg("bake") = false);
    m.def("histogram_counts", &histogramPy, py::arg("levels"), py::arg("facts"),
          py::arg("settings") = py::none());
    m.def("lookup", &lookupPy, py::arg("levels"), py::arg("facts"), py::arg("table"));
    m.def("auto_from_counts", &autoPy, py::arg("counts"), py::arg("depth"), py::arg("low"),
          py::arg("high"), py::arg("mode"));
    m.def(
        "merge_counts",
        [](const std::vector<std::tuple<std::string, double, double>>& spans) {
            std::vector<SpanHistogram> all;
            for (const auto& [depth, low, high] : spans) all.push_back({depth, low, high, {}});
            mergeHistograms(all);  // refuses spans that differ, with the CLI's words
        },
        "Checks that histograms share their bins.");
}
