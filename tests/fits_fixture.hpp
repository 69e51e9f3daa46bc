#pragma once
// FITS files made by a few lines that follow the standard: 80-character cards in 2880-byte
// blocks, then the data, big-endian, padded likewise.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace greyloom::fits_fixture {

using Bytes = std::vector<std::uint8_t>;

// One HDU: its cards padded to 2880 bytes, then `data` padded likewise.
inline void appendHdu(Bytes& out, std::vector<std::string> cards, const Bytes& data) {
    cards.emplace_back("END");
    for (std::string card : cards) {
        card.resize(80, ' ');
        out.insert(out.end(), card.begin(), card.end());
    }
    while (out.size() % 2880 != 0) out.push_back(' ');
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 2880 != 0) out.push_back(0);
}

inline std::string card(const std::string& key, const std::string& value) {
    std::string k = key;
    k.resize(8, ' ');
    std::string v = value;
    if (v.size() < 20) v.insert(0, 20 - v.size(), ' ');
    return k + "= " + v;
}

inline std::vector<std::string> imageCards(bool primary, int bitpix, const std::vector<int>& axes) {
    std::vector<std::string> cards;
    cards.push_back(primary ? card("SIMPLE", "T") : card("XTENSION", "'IMAGE   '"));
    cards.push_back(card("BITPIX", std::to_string(bitpix)));
    cards.push_back(card("NAXIS", std::to_string(axes.size())));
    for (std::size_t k = 0; k < axes.size(); ++k)
        cards.push_back(card("NAXIS" + std::to_string(k + 1), std::to_string(axes[k])));
    if (primary) cards.push_back(card("EXTEND", "T"));
    if (!primary) {
        cards.push_back(card("PCOUNT", "0"));
        cards.push_back(card("GCOUNT", "1"));
    }
    return cards;
}

template <class T>
void putBig(Bytes& out, T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (std::size_t i = sizeof(T); i-- > 0;) out.push_back(raw[i]);
}

}  // namespace greyloom::fits_fixture
