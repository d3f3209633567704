#pragma once
// The one place where a device result becomes an exception.

// Returns when rc is 0 or positive. A negative rc throws std::runtime_error with the text of
// qel_error_str(rc), then ": " and the message; the error text alone when the message is empty
// (or null).
void checkRc(int rc, const char* message);
