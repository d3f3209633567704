/*
 * Levelled logging with a process-wide level and printer held in atomics, so qel_msg_setup may run
 * while other threads print. qel_msg collects its variable arguments and hands them to qel_vmsg,
 * which filters by level and printer and forwards the call. qel_msg_print_stderr is a printer that
 * writes each message as one tagged line.
 */
#include "device/qel_msg.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> g_level{QEL_MSG_LEVEL_OFF};
std::atomic<qel_msg_printer_t> g_printer{nullptr};

const char* levelTag(int level) {
    switch (level) {
    case QEL_MSG_LEVEL_ERROR: return " [E] ";
    case QEL_MSG_LEVEL_WARNING: return " [W] ";
    case QEL_MSG_LEVEL_INFO: return " [I] ";
    case QEL_MSG_LEVEL_VERBOSE: return " [V] ";
    case QEL_MSG_LEVEL_DEBUG: return " [D] ";
    default: return "";
    }
}

}  // namespace

int qel_vmsg(int level, const char* format, va_list args) {
    // The printer is loaded once so that the same value is both tested and called.
    const qel_msg_printer_t printer = g_printer.load(std::memory_order_acquire);
    // Level 0 and negative levels are always dropped, as is anything above the current level: at
    // level 3, errors, warnings and info pass but verbose does not.
    if (level < QEL_MSG_LEVEL_ERROR || level > g_level.load(std::memory_order_acquire) ||
        printer == nullptr) {
        return 0;
    }
    return printer(level, format, args);
}

int qel_msg(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = qel_vmsg(level, format, args);
    va_end(args);
    return rc;
}

void qel_msg_setup(int level, qel_msg_printer_t printer) {
    // Clamped: -2 becomes 0, which turns everything off, and 9 becomes 6.
    if (level < QEL_MSG_LEVEL_OFF) {
        level = QEL_MSG_LEVEL_OFF;
    } else if (level > QEL_MSG_LEVEL_MAX) {
        level = QEL_MSG_LEVEL_MAX;
    }
    g_level.store(level, std::memory_order_release);
    g_printer.store(printer, std::memory_order_release);
}

int qel_msg_get_level() {
    return g_level.load(std::memory_order_acquire);
}

int qel_msg_print_stderr(int level, const char* format, va_list args) {
    // One whole line, even while other threads write to standard error.
    flockfile(stderr);
    std::fputs(levelTag(level), stderr);
    std::vfprintf(stderr, format, args);
    const int rc = std::fputs("\n", stderr);
    funlockfile(stderr);
    return rc;
}
