// A logon password as the server object keeps it between connections:
// encrypted in memory for this process (RtlEncryptMemory), in clear only in a
// temporary that is wiped with SecureZeroMemory right after use.
#pragma once

#include <string>

namespace toolkit {

// Replaces the held secret (its old bytes are wiped first).
void storeSecret(std::string& held, const char* text);
// The secret widened, for one call; the caller wipes it with wipeWide.
std::wstring revealSecret(const std::string& held);
void wipeWide(std::wstring& text);
void wipeSecret(std::string& held);

}  // namespace toolkit
