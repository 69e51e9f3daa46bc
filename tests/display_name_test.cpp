// File names in messages: printable names unchanged, the rest quoted so that the shell reads
// back the same bytes and a terminal shows them without obeying them.

#include "picture/display_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace greyloom {
namespace {

TEST(DisplayName, QuotesExactlyTheNamesATerminalWouldNotShowAsTheyAre) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"photo.bmp", "photo.bmp"},
        {"with space's \\ back.bmp", "with space's \\ back.bmp"},  // printable: as it is
        {"\xce\xbb \xe6\x97\xa5 \xf0\x9f\x98\x80.bmp",
         "\xce\xbb \xe6\x97\xa5 \xf0\x9f\x98\x80.bmp"},
        {"", ""},
        {"a\nb", "$'a\\nb'"},
        {"a\rb\tc\vd\fe\bf\ag", "$'a\\rb\\tc\\vd\\fe\\bf\\ag'"},
        {"\x1b[2J", "$'\\E[2J'"},
        {"del\x7f", "$'del\\x7F'"},
        {std::string("nul\0x", 5), "$'nul\\x00x'"},
        {"\x01\x1f", "$'\\x01\\x1F'"},
        {"it's\n\\", "$'it\\'s\\n\\\\'"},  // quotes and backslashes escaped once quoted
        {"\xc2\x9b"
         "31m",
         "$'\\u009B31m'"},  // C1 CSI written as UTF-8
        {"\xe2\x80\xae"
         "gpj.exe",
         "$'\\u202Egpj.exe'"},
        {"zero\xe2\x80\x8bwidth", "$'zero\\u200Bwidth'"},
        {"\xef\xbb\xbf"
         "bom",
         "$'\\uFEFFbom'"},
        {"\xff", "$'\\xFF'"},
        {"\xc0\xaf", "$'\\xC0\\xAF'"},                    // overlong "/"
        {"\xed\xa0\x80", "$'\\xED\\xA0\\x80'"},           // a surrogate
        {"\xf4\x90\x80\x80", "$'\\xF4\\x90\\x80\\x80'"},  // past U+10FFFF
        {"cut\xe6\x97", "$'cut\\xE6\\x97'"},
        {"\xe6\x97\xa5\n", "$'\xe6\x97\xa5\\n'"},  // printable UTF-8 stays inside the quotes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(displayName(c.name), c.shown);
    }
}

}  // namespace
}  // namespace greyloom
