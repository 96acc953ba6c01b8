// How change lines are printed: the readable line, or CSV (RFC 4180: a
// header line, then one record per change; fields holding the separator, a
// quote or a line break are quoted, quotes doubled) for logging to a
// spreadsheet. A CSV record carries the date with the time (ISO 8601, UTC).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "tools/monitor/change_entry.h"

namespace monitor {

enum class OutputFormat { Text, Csv };

// The CSV header line with this separator.
std::string csvHeader(char separator);

// The separator when none is asked for: ';' where the value texts' decimal
// separator is a comma (spreadsheets of such locales read ';'), else ','.
char defaultCsvSeparator(const std::string& decimalSeparator);

// One field as RFC 4180 wants it, with this separator.
std::string csvField(const std::string& text, char separator = ',');

// tagwire gives the time of day only (hh:mm:ss.mmm, UTC): this puts the date
// before it that makes it nearest to `nowUtc`, in ISO 8601
// ("2024-01-02T12:34:56.789Z"), so a change stamped just before midnight and
// taken just after it keeps its day. A text of another form stays as it is.
std::string isoTimestamp(const std::string& timeOfDay, const SYSTEMTIME& nowUtc);

// The CSV record of a change: date and time, path, value, quality, read
// result, write result.
std::string formatCsvLine(const ChangeEntry& entry, char separator, const SYSTEMTIME& nowUtc);

class ChangePrinter {
public:
    // The present time, UTC (GetSystemTime unless a test gives another).
    using Clock = std::function<SYSTEMTIME()>;

    explicit ChangePrinter(OutputFormat format, char csvSeparator = ',', Clock clock = nullptr);

    // Prints the change in this printer's form (the CSV header first, once).
    void print(const ChangeEntry& entry);
    // Lines that are no change: the readable form prints them; the CSV form
    // keeps its output a table and sends them to stderr.
    void note(const std::string& line);

private:
    OutputFormat format_;
    char separator_;
    Clock clock_;
    bool headerPrinted_ = false;
};

}  // namespace monitor
