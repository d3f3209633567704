/*
 * Turns routine-layer error codes into fixed English text by a linear search of a constant
 * code/text table. It also checks at compile time that the OS layer's time-out code equals the
 * routine layer's, so routines can pass that code on unchanged.
 */
#include "device/errors.h"

#include "platform/os.h"

// The OS layer answers a lock time-out with its own code, which routines pass on as theirs.
static_assert(OS_ERROR_TIMEOUT == QEL_ERROR_TIMEOUT, "the OS layer's time-out is the routine layer's");

namespace {

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {QEL_ERROR_SUCCESS, "Success"},
    {QEL_ERROR_UNSPECIFIED, "Unspecified error"},
    {QEL_ERROR_NOT_IMPLEMENTED, "Not implemented"},
    {QEL_ERROR_TRANSPORT, "Transport error"},
    {QEL_ERROR_TIMEOUT, "Timeout, action did not complete in time"},
    {QEL_ERROR_WRONG_SIZE, "Wrong size error"},
    {QEL_ERROR_OS_FAILURE, "Operating system failure"},
    {QEL_ERROR_IO, "Input/Output error"},
    {QEL_ERROR_BAD_ALLOCATION, "Bad allocation"},
    {QEL_ERROR_HARDWARE, "Hardware error"},
    {QEL_ERROR_INVALID_ARGUMENTS, "Invalid arguments"},
    {QEL_ERROR_UNEXPECTED, "Unexpected error"},
    {QEL_ERROR_INVALID_FILE_FORMAT, "Invalid file format"},
    {QEL_ERROR_INVALID_FILE_PATH, "Invalid file path"},
    {QEL_ERROR_UNKNOWN_IMAGE_TYPE, "Unknown image type"},
    {QEL_ERROR_WATCHDOG, "Watchdog error"},
};

}  // namespace

// Scans all sixteen entries; any code not in the table, such as -8 or a positive count like 5,
// gets the fallback text.
const char* qel_error_str(int code) {
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code) {
            return e.text;
        }
    }
    return "Unknown error";
}
