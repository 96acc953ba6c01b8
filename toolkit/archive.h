// ToolkitArchive: the bytes of a configuration file held in memory and read
// from front to back. The loader fills it from the file in one read and hands
// it to OpcRoot::restoreArchive, or reads the own format from it directly.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace toolkit {

class ToolkitArchive {
public:
    // An archive of size bytes (zeroed), read position 0, not in loading mode.
    // Raises ToolkitError::outOfMemory when the bytes cannot be allocated.
    explicit ToolkitArchive(std::size_t size);
    ToolkitArchive(const ToolkitArchive&) = delete;
    ToolkitArchive& operator=(const ToolkitArchive&) = delete;

    // The archive's bytes, for filling it in one read.
    std::uint8_t* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return size_ - position_; }

    // Copies up to n bytes to dest and returns how many there were; never
    // reads past the end.
    std::size_t read(void* dest, std::size_t n);

    // Little-endian reads of exactly 1, 2 or 4 bytes. Raise
    // ToolkitError::serialization when fewer bytes are left (the position then
    // stays where it was).
    std::uint8_t readByte();
    std::uint16_t readWord();
    std::uint32_t readDword();
    // A 32-bit float stored as its four bytes, and a GUID in its memory layout
    // (Data1, Data2, Data3 little-endian, then the eight Data4 bytes).
    float readFloat();
    GUID readGuid();

    // Keeps only the first n bytes as the archive's data (n <= size()), for a
    // file that gave fewer bytes than its size promised.
    void shrink(std::size_t n) {
        if (n < size_) size_ = n;
        if (position_ > size_) position_ = size_;
    }

    // Skips n bytes that must all be there (else ToolkitError::serialization).
    void skip(std::size_t n);

    // Loading mode: the archive is read to restore objects (restoreArchive
    // refuses an archive not in it).
    void setLoading(bool loading) { loading_ = loading; }
    bool isLoading() const { return loading_; }

private:
    void need(std::size_t n) const;

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool loading_ = false;
};

}  // namespace toolkit
