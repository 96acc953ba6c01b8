/*
 * Turns change entries into printed lines, either the readable text line or CSV records, and
 * decides which stream other messages go to. For a CSV record, print() takes the time from the
 * clock, isoTimestamp() uses it to put a date before the entry's time of day, and csvField()
 * quotes each field as it is joined. The printer's only changing state is whether the header has
 * gone out.
 */
#include "tools/monitor/change_printer.h"

#include <cstdio>

#include "tools/monitor/console.h"
#include "tools/monitor/result_text.h"

namespace monitor {

namespace {

SYSTEMTIME utcNow() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return now;
}

// 100-ns units since 1601 of a calendar day's midnight.
ULONGLONG midnightOf(const SYSTEMTIME& day) {
    SYSTEMTIME midnight{};
    midnight.wYear = day.wYear;
    midnight.wMonth = day.wMonth;
    midnight.wDay = day.wDay;
    FILETIME file{};
    SystemTimeToFileTime(&midnight, &file);
    return (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
}

// Reads text[at] and text[at + 1] unchecked, so the caller must have verified the length first.
// `limit` is exclusive: with 24, "23" passes and "24" fails, though `out` is set in both cases.
bool twoDigits(const std::string& text, size_t at, int limit, int& out) {
    if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
    out = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return out < limit;
}

}  // namespace

std::string csvHeader(char separator) {
    std::string header;
    for (const char* name : {"time (UTC)", "path", "value", "quality", "read result", "write result"}) {
        if (!header.empty()) header += separator;
        header += name;
    }
    return header;
}

char defaultCsvSeparator(const std::string& decimalSeparator) { return decimalSeparator == "," ? ';' : ','; }

std::string csvField(const std::string& text, char separator) {
    // Only the separator in use forces quotes: with ';' the value 12,5 stays bare, with ',' it
    // becomes "12,5".
    if (text.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string isoTimestamp(const std::string& timeOfDay, const SYSTEMTIME& nowUtc) {
    int hour = 0, minute = 0, second = 0;
    // The length test must come first, since the indexing after it relies on 12 characters.
    if (timeOfDay.size() != 12 || timeOfDay[2] != ':' || timeOfDay[5] != ':' || timeOfDay[8] != '.' ||
        !twoDigits(timeOfDay, 0, 24, hour) || !twoDigits(timeOfDay, 3, 60, minute) ||
        !twoDigits(timeOfDay, 6, 60, second)) {
        return timeOfDay;
    }
    constexpr LONGLONG kUnitsPerMs = 10000;
    constexpr LONGLONG kDay = 24LL * 3600 * 1000 * kUnitsPerMs;
    const LONGLONG ofDay = ((hour * 3600LL + minute * 60LL + second) * 1000) * kUnitsPerMs;
    const ULONGLONG midnight = midnightOf(nowUtc);
    const LONGLONG nowOfDay = ((nowUtc.wHour * 3600LL + nowUtc.wMinute * 60LL + nowUtc.wSecond) * 1000 +
                               nowUtc.wMilliseconds) * kUnitsPerMs;
    // The day before, today or the day after: whichever puts the time nearest to now.
    LONGLONG shift = 0;
    // With now at 00:00:01 and a stamp of 23:59:59, the difference is 86398 s, over half a day
    // (43200 s), so the stamp belongs to yesterday. The next line handles the reverse case. At
    // most one of the two can apply.
    if (ofDay - nowOfDay > kDay / 2) shift = -kDay;
    if (nowOfDay - ofDay > kDay / 2) shift = kDay;
    const ULONGLONG dayStart = static_cast<ULONGLONG>(static_cast<LONGLONG>(midnight) + shift);
    FILETIME file{static_cast<DWORD>(dayStart & 0xFFFFFFFFu), static_cast<DWORD>(dayStart >> 32)};
    SYSTEMTIME day{};
    if (!FileTimeToSystemTime(&file, &day)) return timeOfDay;
    char date[16];
    std::snprintf(date, sizeof date, "%04u-%02u-%02uT", day.wYear, day.wMonth, day.wDay);
    return date + timeOfDay + "Z";
}

std::string formatCsvLine(const ChangeEntry& entry, char separator, const SYSTEMTIME& nowUtc) {
    // The order here must match the column names in csvHeader().
    const std::string fields[] = {isoTimestamp(entry.time, nowUtc), entry.path, entry.value,
                                  trimmedQuality(entry.quality), describeResult(entry.readResult),
                                  describeResult(entry.writeResult)};
    std::string line;
    for (const std::string& field : fields) {
        // Compares addresses, not text, so an empty first field still gets its separator after it.
        if (&field != fields) line += separator;
        line += csvField(field, separator);
    }
    return line;
}

ChangePrinter::ChangePrinter(OutputFormat format, char csvSeparator, Clock clock)
    : format_(format), separator_(csvSeparator), clock_(clock ? std::move(clock) : Clock(utcNow)) {}

// Records end in CR LF, as RFC 4180 asks (main puts stdout in binary mode
// for this form, so the C run time adds nothing).
void ChangePrinter::print(const ChangeEntry& entry) {
    if (format_ == OutputFormat::Text) {
        say("%s\n", formatChangeLine(entry).c_str());
        return;
    }
    // The header waits for the first change, so a run without changes prints none.
    if (!headerPrinted_) {
        say("%s\r\n", csvHeader(separator_).c_str());
        headerPrinted_ = true;
    }
    say("%s\r\n", formatCsvLine(entry, separator_, clock_()).c_str());
}

void ChangePrinter::note(const std::string& line) {
    if (format_ == OutputFormat::Text) {
        say("%s\n", line.c_str());
    } else {
        warn("%s\n", line.c_str());
    }
}

}  // namespace monitor
