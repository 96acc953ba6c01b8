/*
 * Turns the literal forms of a text value into a StoredText and back. parseTextLiteral picks the
 * form from the first characters. Both quoted forms share one scanner, readQuoted, which hands
 * single units and runs of raw UTF-8 to a sink, and the sink decides how they are stored.
 * formatTextLiteral goes the other way unit by unit and writes only printable ASCII, so its output
 * does not depend on a code page. Malformed input ends in a ValueError.
 */
#include "text_literal.h"

#include <cstdio>

#include "number_values.h"
#include "text_encoding.h"
#include "value_error.h"

namespace osftool {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly the given number of hex digits at i and leaves i just after them. Each step moves
// the earlier digits up one hex place: \x4A gives 4, then 4 * 16 + 10 = 74. The end of the text
// counts as a bad digit, so a short escape throws.
uint32_t readHex(const std::string& s, size_t& i, int digits, char escape) {
    uint32_t v = 0;
    for (int k = 0; k < digits; ++k, ++i) {
        int d = i < s.size() ? hexDigit(s[i]) : -1;
        if (d < 0)
            throw ValueError(std::string("\\") + escape + " needs " + std::to_string(digits) + " hex digits");
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

// Reads the body of a quoted literal starting after the opening quote; the
// closing quote must end the value.
template <typename Sink>
void readQuoted(const std::string& value, size_t i, bool wide, Sink&& sink) {
    std::string utf8Run;  // raw bytes from 0x80 up, converted when the run ends
    // A character from 0x80 up takes several bytes in UTF-8, so the converter must get the run
    // whole, not byte by byte.
    auto flushRun = [&] {
        if (!utf8Run.empty()) sink.utf8(utf8Run);
        utf8Run.clear();
    };
    while (true) {
        if (i >= value.size()) throw ValueError("the closing \" is missing");
        char c = value[i++];
        if (static_cast<uint8_t>(c) >= 0x80) {
            utf8Run.push_back(c);
            continue;
        }
        // A byte below 0x80 ends the run. Flushing before that byte is handled keeps the text in
        // order and also covers a run right before the closing quote.
        flushRun();
        if (c == '"') break;
        if (c != '\\') {
            if (static_cast<uint8_t>(c) < 0x20) throw ValueError("a control character in the text (write it as \\xNN)");
            sink.unit(static_cast<uint8_t>(c));
            continue;
        }
        if (i >= value.size()) throw ValueError("the closing \" is missing");
        char e = value[i++];
        switch (e) {
        case '\\': sink.unit('\\'); break;
        case '"': sink.unit('"'); break;
        case 'n': sink.unit('\n'); break;
        case 'r': sink.unit('\r'); break;
        case 't': sink.unit('\t'); break;
        // In narrow text this byte is stored as it is, past the code page conversion.
        case 'x': sink.unit(readHex(value, i, 2, 'x')); break;
        case 'u':
            if (!wide) throw ValueError("\\u is only for w\"...\" text; write bytes as \\xNN");
            sink.unit(readHex(value, i, 4, 'u'));
            break;
        default: throw ValueError(std::string("unknown escape \\") + e);
        }
    }
    if (i != value.size()) throw ValueError("text after the closing \"");
}

// Holds a reference, so the temporary sink made in parseTextLiteral still fills the caller's
// string.
struct NarrowSink {
    std::string& out;
    void unit(uint32_t v) { out.push_back(static_cast<char>(v)); }
    void utf8(const std::string& run) { out += utf8ToAnsi(run); }
};

struct WideSink {
    std::u16string& out;
    void unit(uint32_t v) { out.push_back(static_cast<char16_t>(v)); }
    void utf8(const std::string& run) { out += utf8ToUtf16(run); }
};

StoredText parseTagForm(const std::string& value) {
    // tag(T, N)
    if (value.size() < 6 || value.back() != ')') throw ValueError("expected tag(T, N)");
    // Drops "tag(" and the final parenthesis: "tag(1, 5)" has 9 characters, and the 4 from
    // position 4 on are "1, 5".
    std::string inner = value.substr(4, value.size() - 5);
    size_t comma = inner.find(',');
    if (comma == std::string::npos) throw ValueError("expected tag(T, N)");
    StoredText t;
    t.kind = StoredText::Kind::untagged;
    t.tag = static_cast<uint8_t>(parseUnsigned(trim(inner.substr(0, comma)), 0xFF));
    t.untaggedLength = parseUnsigned(trim(inner.substr(comma + 1)), 0xFFFFFFFFu);
    if (t.tag == 's' || t.tag == 'w') throw ValueError("tag 's' and 'w' carry text: write \"...\" or w\"...\"");
    return t;
}

void appendEscaped(std::string& out, uint32_t unit, bool wide) {
    char buf[16];
    switch (unit) {
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (unit >= 0x20 && unit < 0x7F) {
        out.push_back(static_cast<char>(unit));
    } else if (!wide || unit <= 0xFF) {
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(unit));
        out += buf;
    } else {
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(unit));
        out += buf;
    }
}

}  // namespace

StoredText parseTextLiteral(const std::string& value, bool archiveForms) {
    StoredText t;
    if (!value.empty() && value[0] == '"') {
        readQuoted(value, 1, false, NarrowSink{t.bytes});
        return t;
    }
    if (value.size() >= 2 && value[0] == 'w' && value[1] == '"') {
        if (!archiveForms) throw ValueError("w\"...\" text exists only in the toolkit archive format");
        t.kind = StoredText::Kind::wide;
        readQuoted(value, 2, true, WideSink{t.units});
        return t;
    }
    if (value.compare(0, 4, "tag(") == 0) {
        if (!archiveForms) throw ValueError("tag(T, N) exists only in the toolkit archive format");
        return parseTagForm(value);
    }
    throw ValueError("expected text in double quotes: " + value);
}

std::string formatTextLiteral(const StoredText& text) {
    std::string out;
    switch (text.kind) {
    case StoredText::Kind::narrow:
        out = "\"";
        // Without the cast to uint8_t, a byte such as 0xE9 would be negative where char is signed
        // and reach appendEscaped as 0xFFFFFFE9.
        for (char c : text.bytes) appendEscaped(out, static_cast<uint8_t>(c), false);
        out += "\"";
        break;
    case StoredText::Kind::wide:
        out = "w\"";
        for (char16_t u : text.units) appendEscaped(out, u, true);
        out += "\"";
        break;
    case StoredText::Kind::untagged: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "tag(0x%02X, %lu)", text.tag, static_cast<unsigned long>(text.untaggedLength));
        out = buf;
        break;
    }
    }
    return out;
}

}  // namespace osftool
