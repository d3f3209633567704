/* ARM semihosting calls of the bare-metal test images (QEMU -semihosting-config enable=on). */
#ifndef QEL_TESTS_MODULES_VECTORS_TARGET_SEMIHOSTING_H
#define QEL_TESTS_MODULES_VECTORS_TARGET_SEMIHOSTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Appends bytes to the output: the host file named by the command line, else the console; 0 on
 * success. */
int qel_semihost_write(const char* text, uint32_t length);
/* Copies the command line, "<image> <text given to QEMU with -append>", into buf; 0 on success. */
int qel_semihost_cmdline(char* buf, uint32_t size);
/* Writes out what the program has buffered; called before a fault is reported. Weak in the
 * start-up: a program without a buffer need not define it. */
void qel_output_flush(void);
/* Ends the emulation: QEMU exits with status 0 for success, 1 otherwise. */
__attribute__((noreturn)) void qel_semihost_exit(int success);

#ifdef __cplusplus
}
#endif

#endif
