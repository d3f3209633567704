/* Start-up of the bare-metal test images on QEMU's mps2-an386 (Cortex-M4 with FPU): the vector
 * table, the reset handler (FPU on before any floating-point instruction, .data copied from the
 * code memory, .bss cleared), fault handlers that report and fail, and the semihosting calls that
 * carry output and the exit status to the host. Memory: code at 0x0, RAM at 0x20000000
 * (mps2_an386.ld). */
#include <stdint.h>

#include "semihosting.h"

extern uint32_t __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[], __stack_top[];
int main(void);

enum {
    SYS_OPEN = 0x01,
    SYS_WRITE = 0x05,
    SYS_GET_CMDLINE = 0x15,
    SYS_EXIT = 0x18,
    ADP_STOPPED_APPLICATION_EXIT = 0x20026,
    ADP_STOPPED_RUN_TIME_ERROR = 0x20023,
};

static int32_t semihost(int32_t op, void* arg)
{
    register int32_t r0 __asm__("r0") = op;
    register void* r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

static int32_t output_handle = -1;

/* The results go to the host file named on the command line (QEMU -append <path>), else to the
 * console (":tt"). A file: QEMU drops console output that a slow reader of its standard output
 * does not take in time. */
static int32_t open_output(void)
{
    static char cmdline[512];
    const char* path = ":tt";
    /* QEMU passes "<image> <appended text>". */
    if (qel_semihost_cmdline(cmdline, sizeof(cmdline)) == 0) {
        char* p = cmdline;
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
        if (*p) path = p;
    }
    uint32_t length = 0;
    while (path[length]) ++length;
    /* Mode 4 is "w": created or truncated. */
    uint32_t open_args[3] = {(uint32_t)path, 4, length};
    return semihost(SYS_OPEN, open_args);
}

int qel_semihost_write(const char* text, uint32_t length)
{
    if (output_handle < 0) output_handle = open_output();
    if (output_handle < 0) return -1;
    uint32_t write_args[3] = {(uint32_t)output_handle, (uint32_t)text, length};
    /* The call returns the number of bytes NOT written. */
    return semihost(SYS_WRITE, write_args) == 0 ? 0 : -1;
}

int qel_semihost_cmdline(char* buf, uint32_t size)
{
    uint32_t args[2] = {(uint32_t)buf, size};
    /* On success the call sets the length word to the length written, without the final NUL. */
    return semihost(SYS_GET_CMDLINE, args);
}

void qel_semihost_exit(int success)
{
    /* On 32-bit ARM the reason code is passed directly; QEMU exits 0 for ApplicationExit only. */
    semihost(SYS_EXIT, (void*)(success ? ADP_STOPPED_APPLICATION_EXIT : ADP_STOPPED_RUN_TIME_ERROR));
    for (;;) {
    }
}

static void put_text(const char* s)
{
    uint32_t n = 0;
    while (s[n]) ++n;
    qel_semihost_write(s, n);
}

static void put_hex(uint32_t v)
{
    char buf[9];
    for (int i = 0; i < 8; ++i) buf[i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xF];
    buf[8] = 0;
    put_text(buf);
}

/* A fault ends the run as a failure with the fault status and the faulting address in the output,
 * so that a target-only fault (alignment, undefined instruction, division trap) cannot pass. */
void qel_output_flush(void) __attribute__((weak));

static void report_fault(const char* name, const uint32_t* frame)
{
    if (qel_output_flush) qel_output_flush();
    volatile uint32_t* const cfsr = (volatile uint32_t*)0xE000ED28;
    volatile uint32_t* const bfar = (volatile uint32_t*)0xE000ED38;
    put_text("\ntarget fault: ");
    put_text(name);
    put_text(" CFSR=");
    put_hex(*cfsr);
    put_text(" BFAR=");
    put_hex(*bfar);
    put_text(" PC=");
    put_hex(frame[6]);
    put_text(" LR=");
    put_hex(frame[5]);
    put_text("\n");
    qel_semihost_exit(0);
}

/* Each handler passes the stacked exception frame (main or process stack) to its reporter. */
#define QEL_FAULT_HANDLER(handler, name)                                                   \
    void handler##_report(const uint32_t* frame) { report_fault(name, frame); }            \
    __attribute__((naked)) void handler(void)                                              \
    {                                                                                      \
        __asm__ volatile("tst lr, #4\n ite eq\n mrseq r0, msp\n mrsne r0, psp\n"        \
                         "b " #handler "_report\n");                                       \
    }

QEL_FAULT_HANDLER(hard_fault_handler, "HardFault")
QEL_FAULT_HANDLER(mem_manage_handler, "MemManage")
QEL_FAULT_HANDLER(bus_fault_handler, "BusFault")
QEL_FAULT_HANDLER(usage_fault_handler, "UsageFault")
QEL_FAULT_HANDLER(other_handler, "unexpected exception")

static void reset_c(void)
{
    /* Separate faults instead of all escalating to HardFault: MemManage, BusFault, UsageFault. */
    *(volatile uint32_t*)0xE000ED24 |= (1u << 16) | (1u << 17) | (1u << 18);
    for (uint32_t *src = __data_load, *dst = __data_start; dst < __data_end;) *dst++ = *src++;
    for (uint32_t* dst = __bss_start; dst < __bss_end;) *dst++ = 0;
    qel_semihost_exit(main() == 0);
}

/* Full access to CP10 and CP11 (the FPU) in CPACR before any code that may use it. */
__attribute__((naked, noreturn)) void reset_handler(void)
{
    __asm__ volatile(
        "ldr r0, =0xE000ED88\n"
        "ldr r1, [r0]\n"
        "orr r1, r1, #(0xF << 20)\n"
        "str r1, [r0]\n"
        "dsb\n"
        "isb\n"
        "b reset_c_entry\n");
}

void reset_c_entry(void) { reset_c(); }

typedef void (*qel_vector)(void);

__attribute__((section(".vectors"), used)) const qel_vector qel_vector_table[16] = {
    (qel_vector)__stack_top, reset_handler,      other_handler,       hard_fault_handler,
    mem_manage_handler,      bus_fault_handler,  usage_fault_handler, 0,
    0,                       0,                  0,                   other_handler, /* SVC */
    other_handler,           0,                  other_handler,       other_handler, /* PendSV, SysTick */
};
