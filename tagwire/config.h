// The configuration loader: reads the file named in OPCconnect and replaces
// the toolkit's tree with its servers, groups and items.
#pragma once

namespace toolkit {
class OpcRoot;
}

class ChangeQueue;

// Loads the configuration file at path into root and sizes queue for the
// number of items it holds (item count + 1 slots; no slots for no items).
// Files whose name ends in "osf" (case-sensitive) are read in the library's
// own format (magic 0x0554FFB0), any other name as a toolkit archive behind an
// outer version word whose high word is 3 to 5.
// Returns true when the file was loaded. Otherwise it has shown a warning box
// (caption "OPC-DLL"): "OPC-Konfigurationsdatei nicht gefunden" when the file
// cannot be opened or its size found, "OPC-Konfigurationsdatei fehlerhaft" for
// a wrong magic or version, a failed archive restore, data that ends early, or
// memory running out; and returns false. A missing file or a wrong first word
// leaves the tree untouched; later failures leave the servers that were read
// completely (own format) or what the archive restore built. Never throws.
bool loadConfiguration(const char* path, toolkit::OpcRoot& root, ChangeQueue& queue);
