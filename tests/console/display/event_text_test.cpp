// Event text built in memory: pieces of every length, formatted or single characters, end up
// whole and in order however the room has to grow, and a cleared text starts afresh.
#include <gtest/gtest.h>

#include <string>

#include "console/event_text.h"

namespace {

std::string whole(const EventText& text) { return std::string(text.data(), text.size()); }

TEST(EventText, GrowsAcrossEveryLengthWithoutCuttingOrReordering) {
    EventText text;
    std::string expected;
    // One character at a time, formatted then put: every fill of the room ends exactly at its
    // end once.
    for (int i = 0; i < 10000; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        if (i < 5000) {
            text.add("%c", c);
        } else {
            text.add(c);
        }
        expected += c;
    }
    ASSERT_EQ(whole(text), expected);
    // Pieces longer than the room left, and than all the text before.
    for (int length = 0; length < 20000; length = length * 2 + 7) {
        const std::string piece(static_cast<std::size_t>(length), static_cast<char>('a' + length % 26));
        text.add("%s|%d", piece.c_str(), length);
        expected += piece + "|" + std::to_string(length);
        ASSERT_EQ(whole(text), expected) << "after " << length;
    }
    // Written in place, the way a caller fills reserved room.
    char* at = text.reserve(3);
    at[0] = 'x';
    at[1] = 'y';
    text.commit(2);
    expected += "xy";
    EXPECT_EQ(whole(text), expected);

    text.clear();
    text.add("%d", 42);
    EXPECT_EQ(whole(text), "42");
}

}  // namespace
