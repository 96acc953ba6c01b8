// value_text_bench - nanoseconds per value text (formatValue, as OPCreadQueue
// makes it) of R8 and R4 values written by the library itself, against the same
// values converted by OLE (VariantChangeTypeEx, narrowed: what every R4 and R8
// text cost before), and against the I4 text, which the library has always
// written itself. Each repetition runs the five sides one after another, so
// that a busy machine weighs on all of them alike; min/median/max over the
// repetitions.
//
// The values: numbers of few decimal digits as measurements have them (n / 10^f)
// and random mantissas, all of the plain range (no exponent in their text),
// which is where the library writes the text; the share it wrote is printed.
// Under Wine OLE's conversion is Wine's: Windows' own may cost less.
#include "bench_harness.h"

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "tagwire/text.h"
#include "toolkit/format.h"
#include "toolkit/real_text.h"
#include "toolkit/toolkit_text.h"

namespace {

constexpr LCID kLocale = LOCALE_SYSTEM_DEFAULT;
constexpr size_t kValues = 4096;
constexpr int kRepetitions = 15;

struct Figures {
    std::vector<double> nsPerText;
    double min() const { return *std::min_element(nsPerText.begin(), nsPerText.end()); }
    double max() const { return *std::max_element(nsPerText.begin(), nsPerText.end()); }
    double median() const {
        std::vector<double> sorted = nsPerText;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    }
};

std::vector<VARIANT> makeValues(VARTYPE type) {
    std::mt19937_64 random(7);
    std::vector<VARIANT> values(kValues);
    const double kTenTo[] = {1, 10, 100, 1000, 10000, 100000, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
    for (size_t i = 0; i < kValues; ++i) {
        double value;
        if (i % 2 == 0) {
            const int digits = 1 + static_cast<int>(random() % (type == VT_R4 ? 6 : 12));
            const double n = static_cast<double>(random() % static_cast<std::uint64_t>(kTenTo[digits]));
            value = n / kTenTo[random() % 4];
        } else {
            value = static_cast<double>(random() % 1000000000) / 1e5 + 0.001;  // a mantissa of every digit
        }
        if (random() % 4 == 0) value = -value;
        VariantInit(&values[i]);
        values[i].vt = type;
        if (type == VT_R4) {
            values[i].fltVal = static_cast<float>(value);
        } else {
            values[i].dblVal = value;
        }
    }
    return values;
}

std::vector<VARIANT> makeIntegers() {
    std::mt19937_64 random(7);
    std::vector<VARIANT> values(kValues);
    for (VARIANT& v : values) {
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(random() % 2000000000) - 1000000000;
    }
    return values;
}

// One pass over the values, nanoseconds per text.
template <typename Text>
double pass(const std::vector<VARIANT>& values, Text&& text) {
    toolkit::ToolkitText out;
    size_t total = 0;
    const double start = bench::now();
    for (const VARIANT& v : values) total += std::strlen(text(out, v));
    const double seconds = bench::now() - start;
    bench::keep(total);
    return seconds * 1e9 / static_cast<double>(values.size());
}

const char* ownText(toolkit::ToolkitText& out, const VARIANT& v) { return formatValue(out, &v, kLocale); }

// What the value text of a real was before: OLE's conversion.
const char* oleText(toolkit::ToolkitText& out, const VARIANT& v) {
    out.clear();
    toolkit::appendOleNumber(out, &v, kLocale);
    return out.c_str();
}

double ownShare(const std::vector<VARIANT>& values) {
    size_t own = 0;
    char text[toolkit::kRealTextSize];
    for (const VARIANT& v : values) own += toolkit::shortRealText(text, &v, kLocale) != 0;
    return 100.0 * static_cast<double>(own) / static_cast<double>(values.size());
}

void print(const char* name, const Figures& f) {
    std::printf("  %-22s min %8.1f  median %8.1f  max %8.1f ns per text\n", name, f.min(), f.median(), f.max());
}

}  // namespace

int main() {
    const std::vector<VARIANT> integers = makeIntegers();
    const std::vector<VARIANT> doubles = makeValues(VT_R8);
    const std::vector<VARIANT> floats = makeValues(VT_R4);
    const char separator = toolkit::verifiedDecimalSeparator(kLocale);
    std::printf("value texts under the system locale (decimal separator %c), %zu values each, %d repetitions\n",
                separator ? separator : '?', kValues, kRepetitions);
    std::printf("  written by the library itself: R8 %.1f %%, R4 %.1f %%\n", ownShare(doubles), ownShare(floats));

    // One untimed pass of each warms caches and the locale check.
    pass(integers, ownText);
    pass(doubles, ownText);
    pass(doubles, oleText);
    pass(floats, ownText);
    pass(floats, oleText);
    Figures i4, r8Own, r8Ole, r4Own, r4Ole;
    for (int r = 0; r < kRepetitions; ++r) {
        i4.nsPerText.push_back(pass(integers, ownText));
        r8Own.nsPerText.push_back(pass(doubles, ownText));
        r8Ole.nsPerText.push_back(pass(doubles, oleText));
        r4Own.nsPerText.push_back(pass(floats, ownText));
        r4Ole.nsPerText.push_back(pass(floats, oleText));
    }
    print("I4 (baseline)", i4);
    print("R8 own", r8Own);
    print("R8 OLE", r8Ole);
    print("R4 own", r4Own);
    print("R4 OLE", r4Ole);
    std::printf("  R8: own/I4 %.2f, OLE/own %.1f   R4: own/I4 %.2f, OLE/own %.1f   (medians)\n",
                r8Own.median() / i4.median(), r8Ole.median() / r8Own.median(), r4Own.median() / i4.median(),
                r4Ole.median() / r4Own.median());
    std::fflush(stdout);
    return 0;
}
