/*
 * Keeps a password encrypted in a std::string and yields clear text only on request. storeSecret
 * pads and encrypts in place, and revealSecret decrypts a copy, so the held bytes stay encrypted;
 * an empty string means no secret.
 */
#include "toolkit/secret_text.h"

#include <windows.h>
#include <ntsecapi.h>

#include <cstring>
#include <vector>

#include "toolkit/connections.h"

namespace toolkit {

void wipeSecret(std::string& held) {
    if (!held.empty()) SecureZeroMemory(&held[0], held.size());
    held.clear();
}

void wipeWide(std::wstring& text) {
    if (!text.empty()) SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

void storeSecret(std::string& held, const char* text) {
    wipeSecret(held);
    if (!text || !*text) return;
    const size_t length = std::strlen(text) + 1;  // the NUL ends the text inside the padding
    // RtlEncryptMemory accepts only whole blocks, so the length is rounded up: with 8-byte blocks,
    // 9 characters plus the NUL make 10, padded to 16.
    const size_t padded = (length + RTL_ENCRYPT_MEMORY_SIZE - 1) / RTL_ENCRYPT_MEMORY_SIZE * RTL_ENCRYPT_MEMORY_SIZE;
    held.assign(padded, '\0');
    std::memcpy(&held[0], text, length);
    RtlEncryptMemory(&held[0], static_cast<ULONG>(padded), 0);
}

std::wstring revealSecret(const std::string& held) {
    if (held.empty()) return std::wstring();
    std::string clear(held);
    RtlDecryptMemory(&clear[0], static_cast<ULONG>(clear.size()), 0);
    clear.resize(std::strlen(clear.c_str()));
    std::wstring wide = widen(clear);
    wipeSecret(clear);
    return wide;
}

}  // namespace toolkit
