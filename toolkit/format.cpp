#include "format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "codepage.h"
#include "real_text.h"
#include "toolkit_error.h"

namespace toolkit {

namespace {

// Numbers are cut to this many characters of their text.
constexpr int kNumberTextPrecision = 90;

// Twelve characters, like every real timestamp text, so buffers sized for
// the timestamp hold it too.
constexpr const char kUnreadableTimestamp[] = "--:--:--.---";

// 100-ns FILETIME ticks in a millisecond and milliseconds in a day. FILETIME
// counts from a midnight and knows no leap seconds, so the time of day is the
// tick count's remainder of whole days.
constexpr std::uint64_t kTicksPerMs = 10000;
constexpr std::uint32_t kMsPerDay = 86400000;
// The largest FILETIME the platform splits into calendar fields.
constexpr std::uint64_t kLargestSplitFileTime = 0x7FFFFFFFFFFFFFFFull;

// Writes value's decimal digits, with a leading '-' when negative, at the
// start of text; the length. 20 digits and the sign fit the buffer.
size_t putDecimal(char (&text)[kShortScalarTextSize], std::uint64_t value, bool negative) {
    char* const end = text + kShortScalarTextSize;
    char* begin = end;
    // 64-bit division is a library call on 32-bit targets: only for the high part.
    while (value > 0xFFFFFFFFu) {
        *--begin = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    std::uint32_t rest = static_cast<std::uint32_t>(value);
    do {
        *--begin = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) *--begin = '-';
    const size_t length = static_cast<size_t>(end - begin);
    std::memmove(text, begin, length);
    return length;
}

size_t putSigned(char (&text)[kShortScalarTextSize], std::int64_t value) {
    // The magnitude of the most negative value only fits unsigned.
    return value < 0 ? putDecimal(text, 0 - static_cast<std::uint64_t>(value), true)
                     : putDecimal(text, static_cast<std::uint64_t>(value), false);
}

size_t putUnsigned(char (&text)[kShortScalarTextSize], std::uint64_t value) {
    return putDecimal(text, value, false);
}

size_t putLiteral(char (&text)[kShortScalarTextSize], const char* literal) {
    const size_t length = std::strlen(literal);
    std::memcpy(text, literal, length);
    return length;
}

// Four upper-case hexadecimal digits of word (at most 0xFFFF) at at.
void putHex4(char* at, unsigned word) {
    static const char kDigits[] = "0123456789ABCDEF";
    at[0] = kDigits[(word >> 12) & 0xF];
    at[1] = kDigits[(word >> 8) & 0xF];
    at[2] = kDigits[(word >> 4) & 0xF];
    at[3] = kDigits[word & 0xF];
}

// Two or three decimal digits with leading zeros at at.
void putTwoDigits(char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
}

void putThreeDigits(char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 100);
    putTwoDigits(at + 1, value % 100);
}

// Owns a BSTR until it is freed.
struct BstrHolder {
    BSTR value = nullptr;
    ~BstrHolder() { SysFreeString(value); }
};

// Appends the narrowed text of a BSTR up to its first NUL, or "(null)" for a
// null BSTR and for a text that cannot be narrowed. precision < 0: whole text.
void appendNarrowed(ToolkitText& out, BSTR text, int precision) {
    if (!text) {
        out.append("(null)");
        return;
    }
    ToolkitText narrow;
    narrowText(narrow, text);
    if (narrow.empty() && text[0] != L'\0') {
        out.append("(null)");  // the conversion failed
        return;
    }
    size_t length = narrow.length();
    if (precision >= 0 && length > static_cast<size_t>(precision)) length = static_cast<size_t>(precision);
    out.append(narrow.c_str(), length);
}

// R4, R8, CY, DECIMAL: converted to text under lcid, cut to 90 characters;
// R4 and R8 by the library itself where its text is OLE's.
void appendNumber(ToolkitText& out, const VARIANT* v, LCID lcid) {
    char own[kRealTextSize];
    if (const size_t length = shortRealText(own, v, lcid)) {
        out.append(own, length);
        return;
    }
    appendOleNumber(out, v, lcid);
}

}  // namespace

void appendOleNumber(ToolkitText& out, const VARIANT* v, LCID lcid) {
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeTypeEx(&text, const_cast<VARIANT*>(v), lcid, 0, VT_BSTR)) || text.vt != VT_BSTR) {
        VariantClear(&text);
        appendFallback(out, v->vt);
        return;
    }
    BstrHolder holder{text.bstrVal};
    appendNarrowed(out, holder.value, kNumberTextPrecision);
}

namespace {

void appendTimeOfDay(ToolkitText& out, const VARIANT* v) {
    SYSTEMTIME parts;
    if (!VariantTimeToSystemTime(v->date, &parts)) {
        appendFallback(out, v->vt);
        return;
    }
    out.appendFormat("%02.2d:%02.2d:%02.2d", parts.wHour, parts.wMinute, parts.wSecond);
}

// Size a safe array element must have to be read as type; 0 for other types.
ULONG elementSize(VARTYPE type) {
    switch (type) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// Array element types each form accepts.
bool acceptsArrayOf(VARTYPE type, ValueForm form) {
    switch (type) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
        return true;
    case VT_VARIANT: case VT_I8: case VT_UI8:
        return form == ValueForm::property;
    default:
        return false;
    }
}

// The toolkit's property array text: cut with "..." once longer than 250 characters.
void appendPropertyArray(ToolkitText& out, const VARIANT* v, LCID lcid) {
    LONG lower, upper;
    if (!acceptsArrayOf(v->vt & VT_TYPEMASK, ValueForm::property) || !arrayBounds(v, &lower, &upper)) {
        appendFallback(out, v->vt);
        return;
    }
    out.appendFormat("[%ld,%ld] (", lower, upper);
    ToolkitText elementText;
    for (LONGLONG index = lower; index <= upper; ++index) {
        if (out.length() > kPropertyTextLimit) {
            out.append("...");
            return;
        }
        VARIANT element;
        VariantInit(&element);
        if (readArrayElement(v, static_cast<LONG>(index), &element)) {
            formatVariant(elementText, &element, lcid);
        } else {
            elementText.clear();
            appendFallback(elementText, v->vt & VT_TYPEMASK);
        }
        VariantClear(&element);
        out.append(elementText.c_str(), elementText.length());
        out.append(index == upper ? ")" : ", ");
    }
}

}  // namespace

void appendFallback(ToolkitText& out, VARTYPE vt) {
    out.appendFormat("VARIANT vt; 0x%8.8X", static_cast<unsigned>(vt));
}

size_t shortScalarText(char (&text)[kShortScalarTextSize], const VARIANT* v, ValueForm form) {
    const bool property = form == ValueForm::property;
    switch (v->vt) {
    case VT_I2: return putSigned(text, v->iVal);
    case VT_I4: return putSigned(text, v->lVal);
    case VT_INT: return putSigned(text, v->intVal);
    case VT_I1: return putSigned(text, static_cast<signed char>(v->cVal));
    case VT_UI1: return putUnsigned(text, v->bVal);
    case VT_UI2: return putUnsigned(text, v->uiVal);
    case VT_UI4: return putUnsigned(text, v->ulVal);
    case VT_UINT: return putUnsigned(text, v->uintVal);
    case VT_BOOL: return putLiteral(text, v->boolVal != 0 ? (property ? "-1" : "1") : "0");
    case VT_I8: return property ? putSigned(text, v->llVal) : 0;
    case VT_UI8: return property ? putUnsigned(text, v->ullVal) : 0;
    default: return 0;
    }
}

void appendScalar(ToolkitText& out, const VARIANT* v, LCID lcid, ValueForm form) {
    char digits[kShortScalarTextSize];
    if (const size_t length = shortScalarText(digits, v, form)) {
        out.append(digits, length);
        return;
    }
    const bool property = form == ValueForm::property;
    switch (v->vt) {
    case VT_EMPTY:
        return;
    case VT_R4: case VT_R8: case VT_CY:
        appendNumber(out, v, lcid);
        return;
    case VT_DECIMAL:
        if (property) break;
        appendNumber(out, v, lcid);
        return;
    case VT_DATE:
        appendTimeOfDay(out, v);
        return;
    case VT_BSTR:
        appendNarrowed(out, v->bstrVal, property ? kNumberTextPrecision : -1);
        return;
    default:
        break;
    }
    appendFallback(out, v->vt);
}

bool arrayBounds(const VARIANT* v, LONG* lower, LONG* upper) {
    if ((v->vt & VT_BYREF) || !(v->vt & VT_ARRAY)) return false;
    SAFEARRAY* array = v->parray;
    if (!array || SafeArrayGetDim(array) != 1) return false;
    const VARTYPE type = v->vt & VT_TYPEMASK;
    const ULONG size = elementSize(type);
    if (size == 0 || SafeArrayGetElemsize(array) != size) return false;
    // SafeArrayGetElement copies BSTR and VARIANT elements only when the
    // descriptor says it holds them; otherwise the copy would share storage.
    if (type == VT_BSTR && !(array->fFeatures & FADF_BSTR)) return false;
    if (type == VT_VARIANT && !(array->fFeatures & FADF_VARIANT)) return false;
    LONG low, high;
    if (FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high))) return false;
    *lower = low;
    *upper = high;
    return true;
}

bool readArrayElement(const VARIANT* array, LONG index, VARIANT* element) {
    VariantInit(element);
    const VARTYPE type = array->vt & VT_TYPEMASK;
    if (type == VT_VARIANT) {
        VARIANT copy;
        VariantInit(&copy);
        if (FAILED(SafeArrayGetElement(array->parray, &index, &copy))) return false;
        *element = copy;
        return true;
    }
    VARIANT value;
    VariantInit(&value);
    if (FAILED(SafeArrayGetElement(array->parray, &index, &value.llVal))) return false;
    value.vt = type;
    *element = value;
    return true;
}

const char* formatVariant(ToolkitText& out, const VARIANT* v, LCID lcid) {
    out.clear();
    if (!v) {
        appendFallback(out, VT_EMPTY);
        return out.c_str();
    }
    if (v->vt & VT_ARRAY) {
        appendPropertyArray(out, v, lcid);
    } else if (v->vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) {
        appendFallback(out, v->vt);
    } else {
        appendScalar(out, v, lcid, ValueForm::property);
    }
    return out.c_str();
}

size_t qualityText(char (&text)[kQualityTextSize], DWORD quality, LANGID language) {
    struct SubStatus {
        unsigned code;
        const char* english;
        const char* german;
    };
    // German texts are code page 1252 bytes.
    static const SubStatus kSubStatus[] = {
        {0x04, "(config error)", "(Konfigurationsfehler)"},
        {0x08, "(not connected)", "(Nicht verbunden)"},
        {0x0C, "(device failure)", "(Ger\xE4tefehler)"},
        {0x10, "(sensor failure)", "(Sensorfehler)"},
        {0x14, "(last known)", "(Letzter Wert)"},
        {0x18, "(comm failure)", "(Kommunikationsfehler)"},
        {0x1C, "(out of service)", "(Nicht aktualisiert)"},
        {0x44, "(last usable)", "(Zuletzt nutzbar)"},
        {0x50, "(sensor cal)", "(Sensor-Kalibrierung)"},
        {0x54, "(egu exceeded)", "(EGU-\xDC" "berschritten)"},
        {0x58, "(sub normal)", "(Sub-Normal)"},
        {0xD8, "(local override)", "(Lokal \xFC" "berschrieben)"},
    };
    // The longest text: a main word of 9 and a sub-status of 22 characters.
    size_t length = 0;
    const auto put = [&](const char* piece) {
        const size_t n = std::strlen(piece);
        std::copy_n(piece, n, text + length);  // no NUL: the text is assigned with its length
        length += n;
    };
    const auto done = [&]() {
        text[length] = '\0';
        return length;
    };

    const unsigned word = quality & 0xFFFFu;
    bool german;
    switch (language) {
    case 0x0407:
        german = true;
        break;
    case 0x0000: case 0x0400: case 0x0409: case 0x0800:
        german = false;
        break;
    default:
        put("0x");
        putHex4(text + length, word);
        length += 4;
        return done();
    }

    switch (word & 0xC0u) {
    case 0x00:
        put(german ? "SCHLECHT " : "BAD ");
        break;
    case 0x40:
        put(german ? "UNSICHER " : "UNCERTAIN ");
        break;
    case 0xC0:
        put(german ? "GUT " : "GOOD ");
        break;
    default:
        put(german ? "QUALIT\xC4T 0x" : "QUALITY 0x");
        putHex4(text + length, word);
        length += 4;
        return done();
    }
    const unsigned subStatus = word & 0xFCu;
    for (const SubStatus& entry : kSubStatus) {
        if (entry.code == subStatus) {
            put(german ? entry.german : entry.english);
            break;
        }
    }
    return done();
}

size_t timestampText(char (&text)[kTimestampTextSize], const FILETIME* ft) {
    static_assert(sizeof kUnreadableTimestamp == kTimestampTextSize, "hh:mm:ss.mmm and its NUL");
    const auto put = [&](unsigned hour, unsigned minute, unsigned second, unsigned ms) {
        putTwoDigits(text, hour);
        text[2] = ':';
        putTwoDigits(text + 3, minute);
        text[5] = ':';
        putTwoDigits(text + 6, second);
        text[8] = '.';
        putThreeDigits(text + 9, ms);
        text[12] = '\0';
        return kTimestampTextSize - 1;
    };
    const auto unreadable = [&] {
        std::memcpy(text, kUnreadableTimestamp, sizeof kUnreadableTimestamp);
        return kTimestampTextSize - 1;
    };
    if (!ft) return unreadable();
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) | static_cast<std::uint64_t>(ft->dwLowDateTime);
    if (ticks <= kLargestSplitFileTime) {
        // The same fields FileTimeToSystemTime gives, without the calendar.
        const std::uint32_t msOfDay = static_cast<std::uint32_t>((ticks / kTicksPerMs) % kMsPerDay);
        return put(msOfDay / 3600000, msOfDay / 60000 % 60, msOfDay / 1000 % 60, msOfDay % 1000);
    }
    // Beyond it the platform decides (it rejects these FILETIMEs).
    SYSTEMTIME parts;
    if (!FileTimeToSystemTime(ft, &parts) || parts.wHour > 99 || parts.wMinute > 99 || parts.wSecond > 99 ||
        parts.wMilliseconds > 999) {
        return unreadable();
    }
    return put(parts.wHour, parts.wMinute, parts.wSecond, parts.wMilliseconds);
}

const char* formatTimestamp(ToolkitText& out, const FILETIME* ft) {
    char text[kTimestampTextSize];
    const size_t length = timestampText(text, ft);
    out.assign(text, length);  // assigned: the text's storage is reused
    return out.c_str();
}

const char* formatQuality(ToolkitText& out, DWORD quality, LANGID language) {
    char text[kQualityTextSize];
    const size_t length = qualityText(text, quality, language);
    out.assign(text, length);  // assigned: the text's storage is reused
    return out.c_str();
}

}  // namespace toolkit
