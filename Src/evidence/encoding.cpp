// encoding.cpp: hex, base64 and bech32.
#include "evidence/encoding.h"

#include <cctype>

namespace evidence {
namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBech32[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

int B64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::uint32_t Polymod(const std::basic_string<std::uint8_t>& values) {
    static const std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                          0x2a1462b3};
    std::uint32_t chk = 1;
    for (std::uint8_t v : values) {
        std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1) chk ^= kGen[i];
    }
    return chk;
}

std::basic_string<std::uint8_t> HrpExpand(std::string_view hrp) {
    std::basic_string<std::uint8_t> out;
    for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
    out.push_back(0);
    for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
    return out;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string Hex(const std::uint8_t* data, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

bool IsLowerHex(std::string_view text, std::size_t bytes) {
    if (text.size() != bytes * 2) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string Base64(const std::uint8_t* data, std::size_t n, bool padded) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int s = 18; s >= 0; s -= 6) out.push_back(kB64[(v >> s) & 63]);
    }
    if (n - i == 1) {
        std::uint32_t v = data[i] << 16;
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        if (padded) out += "==";
    } else if (n - i == 2) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
        if (padded) out += "=";
    }
    return out;
}

template <class Out>
bool Base64Decode(std::string_view text, bool padded, Out& out) {
    std::size_t pad = 0;
    if (padded) {
        if (text.size() % 4 != 0) return false;
        while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
        text.remove_suffix(pad);
    }
    if (text.size() % 4 == 1) return false;
    if (padded && pad != (4 - text.size() % 4) % 4) return false;
    out.clear();
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = B64Value(c);
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero: otherwise two texts would decode to the same bytes.
    bool canonical = (acc & ((1u << bits) - 1)) == 0;
    Wipe(&acc, sizeof acc);
    return canonical;
}

std::string Bech32(std::string_view hrp, const std::uint8_t* data, std::size_t n, bool upperCase) {
    std::basic_string<std::uint8_t> five;
    five.reserve(n * 8 / 5 + 8);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        acc = (acc << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            five.push_back((acc >> bits) & 31);
        }
    }
    if (bits > 0) five.push_back((acc << (5 - bits)) & 31);
    std::string lowHrp = Lower(hrp);
    std::basic_string<std::uint8_t> values = HrpExpand(lowHrp) + five;
    values.append(6, 0);
    std::uint32_t mod = Polymod(values) ^ 1;
    for (int i = 0; i < 6; ++i) five.push_back((mod >> (5 * (5 - i))) & 31);
    // Reserved at once: a secret key's text must not leave grown-out copies behind.
    std::string out;
    out.reserve(lowHrp.size() + 1 + five.size());
    out += lowHrp;
    out += '1';
    for (std::uint8_t v : five) out.push_back(kBech32[v]);
    if (upperCase)
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Wipe(&five[0], five.size());
    Wipe(&values[0], values.size());
    return out;
}

template <class Out>
bool Bech32Decode(std::string_view text, std::string_view hrp, Out& out) {
    bool lower = false, upper = false;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') lower = true;
        if (c >= 'A' && c <= 'Z') upper = true;
        if (c < 33 || c > 126) return false;
    }
    if (lower && upper) return false;
    std::string low = Lower(text);
    std::size_t sep = low.rfind('1');
    if (sep == std::string::npos || sep == 0 || sep + 7 > low.size()) return false;
    if (low.compare(0, sep, Lower(hrp)) != 0 || sep != hrp.size()) return false;
    std::basic_string<std::uint8_t> five;
    five.reserve(low.size());
    for (std::size_t i = sep + 1; i < low.size(); ++i) {
        const char* p = std::char_traits<char>::find(kBech32, 32, low[i]);
        if (!p) return false;
        five.push_back(static_cast<std::uint8_t>(p - kBech32));
    }
    bool valid = Polymod(HrpExpand(low.substr(0, sep)) + five) == 1;
    five.resize(five.size() - 6);
    out.clear();
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t v : five) {
        acc = (acc << 5) | v;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Padding beyond a byte, or padding bits that are not zero, is not a canonical encoding.
    if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) valid = false;
    Wipe(&five[0], five.size());
    Wipe(&low[0], low.size());
    Wipe(&acc, sizeof acc);
    return valid;
}

template bool Base64Decode<Bytes>(std::string_view, bool, Bytes&);
template bool Base64Decode<SecretBytes>(std::string_view, bool, SecretBytes&);
template bool Bech32Decode<Bytes>(std::string_view, std::string_view, Bytes&);
template bool Bech32Decode<SecretBytes>(std::string_view, std::string_view, SecretBytes&);

}  // namespace evidence
