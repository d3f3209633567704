# Toolchain file: bare-metal Cortex-M4F with Debian's arm-none-eabi-gcc (and newlib).
#   cmake -S <src> -B <build> -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(CMAKE_C_COMPILER arm-none-eabi-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER arm-none-eabi-g++ REQUIRED)
# No board start-up code here: compiler checks build a static library instead of linking.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include(${CMAKE_CURRENT_LIST_DIR}/QelArmCpu.cmake)
list(JOIN QEL_ARM_CPU_FLAGS " " _qel_arm_cpu)
set(CMAKE_C_FLAGS_INIT "${_qel_arm_cpu}")
# The freestanding C++ flags come with the module compile options (cmake/QelModules.cmake).
set(CMAKE_CXX_FLAGS_INIT "${_qel_arm_cpu}")
set(CMAKE_ASM_FLAGS_INIT "${_qel_arm_cpu}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
