#include "tools/monitor/change_printer.h"

#include "tools/monitor/console.h"
#include "tools/monitor/result_text.h"

namespace monitor {

const char kCsvHeader[] = "time (UTC),path,value,quality,read result,write result";

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string formatCsvLine(const ChangeEntry& entry) {
    return csvField(entry.time) + "," + csvField(entry.path) + "," + csvField(entry.value) + "," +
           csvField(trimmedQuality(entry.quality)) + "," + csvField(describeResult(entry.readResult)) + "," +
           csvField(describeResult(entry.writeResult));
}

// Records end in CR LF, as RFC 4180 asks (main puts stdout in binary mode
// for this form, so the C run time adds nothing).
void ChangePrinter::print(const ChangeEntry& entry) {
    if (format_ == OutputFormat::Text) {
        say("%s\n", formatChangeLine(entry).c_str());
        return;
    }
    if (!headerPrinted_) {
        say("%s\r\n", kCsvHeader);
        headerPrinted_ = true;
    }
    say("%s\r\n", formatCsvLine(entry).c_str());
}

void ChangePrinter::note(const std::string& line) {
    if (format_ == OutputFormat::Text) {
        say("%s\n", line.c_str());
    } else {
        warn("%s\n", line.c_str());
    }
}

}  // namespace monitor
