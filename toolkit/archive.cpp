/*
 * Hands out the bytes of a zeroed buffer through one position that the reads move forward. The
 * fixed-size reads call need() first, so they throw before moving, while read() settles for what
 * is left. readFloat and readGuid are built from the smaller reads, so a GUID cut short leaves the
 * position behind its last complete part.
 */
#include "toolkit/archive.h"

#include <cstring>
#include <new>

#include "toolkit/toolkit_error.h"

namespace toolkit {

ToolkitArchive::ToolkitArchive(std::size_t size) : size_(size) {
    // One byte at least, so that data() is never null.
    bytes_.reset(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]());
    if (!bytes_) throw ToolkitError::outOfMemory();
}

std::size_t ToolkitArchive::read(void* dest, std::size_t n) {
    std::size_t count = n < remaining() ? n : remaining();
    if (count > 0) std::memcpy(dest, bytes_.get() + position_, count);
    position_ += count;
    return count;
}

void ToolkitArchive::need(std::size_t n) const {
    // Comparing with what remains avoids adding n to the position, a sum that could wrap for a
    // huge n.
    if (remaining() < n) throw ToolkitError::serialization();
}

std::uint8_t ToolkitArchive::readByte() {
    need(1);
    return bytes_[position_++];
}

std::uint16_t ToolkitArchive::readWord() {
    need(2);
    const std::uint8_t* p = bytes_.get() + position_;
    position_ += 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ToolkitArchive::readDword() {
    need(4);
    const std::uint8_t* p = bytes_.get() + position_;
    position_ += 4;
    // Bytes are widened before shifting, since a high byte shifted by 24 could overflow int. 78 56
    // 34 12 gives 0x12345678.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

float ToolkitArchive::readFloat() {
    const std::uint32_t bits = readDword();
    float value;
    static_assert(sizeof value == sizeof bits, "32-bit float");
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

GUID ToolkitArchive::readGuid() {
    GUID id;
    id.Data1 = readDword();
    id.Data2 = readWord();
    id.Data3 = readWord();
    for (BYTE& b : id.Data4) b = readByte();
    return id;
}

void ToolkitArchive::skip(std::size_t n) {
    need(n);
    position_ += n;
}

}  // namespace toolkit
