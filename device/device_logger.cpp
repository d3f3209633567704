/*
 * Maps the first character of a loglevel option value to a trace level from 1 to 7 by searching a
 * small letter table in order; empty or unmatched input answers 0.
 */
#include "device/device_logger.h"

#include <cstring>

int parseLogLevelLetter(const std::string& value) {
    struct Row {
        const char* letters;
        int level;
    };
    static const Row rows[] = {
        {"1Ee", 1}, {"2Ww", 2}, {"3Nn", 3}, {"4Ii", 4}, {"5Vv", 5}, {"6Dd", 6}, {"78AaTt", 7},
    };
    // strchr would also find the terminating NUL.
    if (value.empty() || value[0] == '\0') {
        return 0;
    }
    for (const Row& row : rows) {
        if (std::strchr(row.letters, value[0]) != nullptr) {
            return row.level;
        }
    }
    return 0;
}
