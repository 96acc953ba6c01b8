// How change lines are printed: the readable line, or CSV (RFC 4180: a
// header line, then one record per change; fields holding a comma, a quote
// or a line break are quoted, quotes doubled) for logging to a spreadsheet.
#pragma once

#include <string>

#include "tools/monitor/change_entry.h"

namespace monitor {

enum class OutputFormat { Text, Csv };

// The header of the CSV form.
extern const char kCsvHeader[];

// One field as RFC 4180 wants it.
std::string csvField(const std::string& text);

// The CSV record of a change: time, path, value, quality, read result, write result.
std::string formatCsvLine(const ChangeEntry& entry);

class ChangePrinter {
public:
    explicit ChangePrinter(OutputFormat format) : format_(format) {}

    // Prints the change in this printer's form (the CSV header first, once).
    void print(const ChangeEntry& entry);
    // Lines that are no change: the readable form prints them; the CSV form
    // keeps its output a table and sends them to stderr.
    void note(const std::string& line);

private:
    OutputFormat format_;
    bool headerPrinted_ = false;
};

}  // namespace monitor
