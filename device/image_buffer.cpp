/*
 * Owns one image read from disk and frees it with the allocator that matches how it was read. load
 * checks the path and then calls loadUnchecked, which picks the reader from the file extension and
 * records that choice in isArray. release later consults isArray to choose freeArrayFile or
 * freeBinaryFile. Moves hand the pointer over and leave the source empty, so each image is freed
 * once.
 */
#include "device/image_buffer.h"

#include <Poco/File.h>

#include <utility>

#include "device/check_rc.h"
#include "device/errors.h"
#include "device/image_file.h"

namespace {

// True when the extension (from the last "." of the whole path) names a C-array text file.
bool isCArrayPath(const std::string& path) {
    // Only the text after the last dot counts: "fw.c.bin" is read as binary, "fw.bin.c" as C-array
    // text, and a path with no dot as binary.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string ext = path.substr(dot);
    return ext == ".txt" || ext == ".inc" || ext == ".cpp" || ext == ".c" || ext == ".h";
}

bool fileExists(const std::string& path) {
    try {
        return Poco::File(path).exists();
    } catch (...) {
        return false;
    }
}

}  // namespace

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : isArray(other.isArray), data(other.data), size(other.size) {
    other.data = nullptr;
    other.size = 0;
}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
    if (this != &other) {
        // Frees the current image using its own isArray before that flag is overwritten by the
        // source's.
        release();
        isArray = other.isArray;
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

void ImageBuffer::release() {
    if (data != nullptr) {
        if (isArray) {
            freeArrayFile(data);
        } else {
            freeBinaryFile(data);
        }
        data = nullptr;
    }
    size = 0;
}

void ImageBuffer::load(const std::string& path) {
    release();
    if (path.empty()) {
        checkRc(QEL_ERROR_INVALID_FILE_PATH, "Image path is empty");
    }
    if (!fileExists(path)) {
        checkRc(QEL_ERROR_INVALID_FILE_PATH, "File does not exist");
    }
    loadUnchecked(path);
}

void ImageBuffer::loadUnchecked(const std::string& path) {
    release();
    uint32_t count = 0;
    // isArray is set before reading so that a later release frees the data the same way it was
    // allocated.
    isArray = isCArrayPath(path);
    data = isArray ? readCArrayFile(path.c_str(), &count) : readBinaryFile(path.c_str(), &count);
    if (data == nullptr) {
        checkRc(QEL_ERROR_INVALID_FILE_FORMAT, "Cannot read image file from disk");
    }
    // Reached only with a non-null buffer; after a failed read size stays 0 from the release
    // above.
    size = count;
}
