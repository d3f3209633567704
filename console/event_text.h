#pragma once
// Text of an event built in memory (its line, or its lines), handed to the output in one piece.
// Grows as needed and keeps its room between events, so that a steady flow of events allocates
// nothing.
#include <cstddef>
#include <vector>

class EventText {
public:
    void clear() { size_ = 0; }
    const char* data() const { return room_.data(); }
    std::size_t size() const { return size_; }

    // Appends the text of a printf format; never cut.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void add(char c) { *reserve(1) = c; ++size_; }

    // Room for at least n more bytes at the end: the caller writes there, then commit()s what it
    // wrote (at most n bytes).
    char* reserve(std::size_t n);
    void commit(std::size_t n) { size_ += n; }

private:
    std::vector<char> room_;  // all of it usable; the text is its first size_ bytes
    std::size_t size_ = 0;
};
