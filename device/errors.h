#pragma once
// Error codes shared by the whole routine layer: 0 or a positive count is success, a negative
// value one of these codes.

enum QelError : int {
    QEL_ERROR_SUCCESS = 0,
    QEL_ERROR_UNSPECIFIED = -1,
    QEL_ERROR_NOT_IMPLEMENTED = -2,
    QEL_ERROR_TRANSPORT = -3,
    QEL_ERROR_TIMEOUT = -4,
    QEL_ERROR_WRONG_SIZE = -5,
    QEL_ERROR_OS_FAILURE = -6,
    QEL_ERROR_IO = -7,
    // there is no -8
    QEL_ERROR_BAD_ALLOCATION = -9,
    QEL_ERROR_HARDWARE = -10,
    QEL_ERROR_INVALID_ARGUMENTS = -11,
    QEL_ERROR_UNEXPECTED = -12,
    QEL_ERROR_INVALID_FILE_FORMAT = -13,
    QEL_ERROR_INVALID_FILE_PATH = -14,
    QEL_ERROR_UNKNOWN_IMAGE_TYPE = -15,
    QEL_ERROR_WATCHDOG = -16,
};

// Text of an error code; "Unknown error" for any value without one. Never null.
const char* qel_error_str(int code);
