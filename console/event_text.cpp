// Event text built in memory.
#include "console/event_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

char* EventText::reserve(std::size_t n) {
    if (room_.size() - size_ < n) room_.resize(std::max(size_ + n, 2 * room_.size()));
    return room_.data() + size_;
}

void EventText::add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // One formatting when the text fits in the room there is (the steady case), two when not.
    std::size_t room = room_.size() - size_;
    const int n = std::vsnprintf(room != 0 ? room_.data() + size_ : nullptr, room, format, args);
    va_end(args);
    if (n > 0) {
        const std::size_t length = static_cast<std::size_t>(n);
        if (length >= room) std::vsnprintf(reserve(length + 1), length + 1, format, again);
        size_ += length;
    }
    va_end(again);
}
