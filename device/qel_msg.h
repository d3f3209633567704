#pragma once
// Levelled message printer of the routine layer. Nothing is printed until qel_msg_setup runs.
#include <cstdarg>

enum QelMsgLevel : int {
    QEL_MSG_LEVEL_OFF = 0,      // a message of level 0 is never printed
    QEL_MSG_LEVEL_ERROR = 1,    // " [E] "
    QEL_MSG_LEVEL_WARNING = 2,  // " [W] "
    QEL_MSG_LEVEL_INFO = 3,     // " [I] "
    QEL_MSG_LEVEL_VERBOSE = 4,  // " [V] "
    QEL_MSG_LEVEL_DEBUG = 5,    // " [D] "
    QEL_MSG_LEVEL_MAX = 6,      // upper bound of the setting only
};

// Where accepted messages go.
typedef int (*qel_msg_printer_t)(int level, const char* format, va_list args);

// Prints a printf-style message when its level is between 1 and the current level and a
// printer is set;
// returns what the printer returns, else 0.
int qel_msg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same with the arguments already collected.
int qel_vmsg(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Sets the current level (clamped to 0..6) and the printer (null drops everything).
void qel_msg_setup(int level, qel_msg_printer_t printer);

int qel_msg_get_level();

// The printer installed at start-up: the level's tag, the text and "\n" on standard error.
// Returns the result of the last write.
int qel_msg_print_stderr(int level, const char* format, va_list args);
