#pragma once
// A loaded firmware or motion-processor image. Files ending in ".txt", ".inc", ".cpp", ".c" or
// ".h" are read as C-array text, any other as raw bytes; the memory is freed the matching way.
#include <cstdint>
#include <string>

struct ImageBuffer {
    bool isArray = false;     // data came from the C-array reader (array form)
    uint8_t* data = nullptr;  // the image bytes, or null
    uint32_t size = 0;        // number of bytes in data

    ImageBuffer() = default;
    ~ImageBuffer() { release(); }
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    ImageBuffer(ImageBuffer&& other) noexcept;
    ImageBuffer& operator=(ImageBuffer&& other) noexcept;

    // Replaces the content with the image in path. Throws (through checkRc)
    // "Invalid file path: Image path is empty", "Invalid file path: File does not exist" or
    // "Invalid file format: Cannot read image file from disk"; the buffer is empty after a failure.
    void load(const std::string& path);
    // The same without the two path checks: an empty path or a missing file fails as unreadable.
    void loadUnchecked(const std::string& path);
    // Frees data (array or heap form as isArray says) and sets it to null; does nothing when empty.
    void release();
};
