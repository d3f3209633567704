# Cortex-M4F with its single-precision FPU, hard-float calling convention.
set(QEL_ARM_CPU_FLAGS -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)
