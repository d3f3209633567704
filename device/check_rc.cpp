/*
 * Turns a negative device result into a std::runtime_error that carries the error text and the
 * given message.
 */
#include "device/check_rc.h"

#include <stdexcept>
#include <string>

#include "device/errors.h"

void checkRc(int rc, const char* message) {
    if (rc >= 0) {
        return;
    }
    std::string text = qel_error_str(rc);
    if (message != nullptr && message[0] != '\0') {
        text += ": ";
        text += message;
    }
    throw std::runtime_error(text);
}
