# Cortex-M4F objects of the algorithm modules, built from the host tree as a separate cross
# build (cmake/target-modules with the toolchain file cmake/arm-none-eabi.cmake). The objects land
# in <build>/modules under their deliverable names. On by default when arm-none-eabi-g++ is found.

find_program(QEL_ARM_GXX arm-none-eabi-g++)
if(QEL_ARM_GXX)
  set(_qel_target_default ON)
else()
  set(_qel_target_default OFF)
endif()
option(QEL_BUILD_TARGET_MODULES "Build the Cortex-M4F objects of the algorithm modules" ${_qel_target_default})

set(QEL_MODULES_DIR ${CMAKE_BINARY_DIR}/modules)

if(QEL_BUILD_TARGET_MODULES)
  if(NOT QEL_ARM_GXX)
    message(FATAL_ERROR "QEL_BUILD_TARGET_MODULES is ON but arm-none-eabi-g++ was not found")
  endif()
  include(ExternalProject)
  ExternalProject_Add(qel_target_modules
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/target-modules
    PREFIX ${CMAKE_BINARY_DIR}/modules-target
    BINARY_DIR ${CMAKE_BINARY_DIR}/modules-target/build
    # No compiler cache here: the stack table reads the call graphs (.ci) the compiler writes
    # beside each object, which a cache hit would not write.
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
      -DCMAKE_BUILD_TYPE=
      -DQEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DQEL_MODULES_DIR=${QEL_MODULES_DIR}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    # Relinked only when an object changes: the table below is made again only then.
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/modules-target/build/qel_stack_probe.elf)
  # For the checks of the objects (tests/modules): the binutils beside the compiler, the CPU flags.
  get_filename_component(QEL_ARM_TOOL_DIR ${QEL_ARM_GXX} DIRECTORY)
  include(${PROJECT_SOURCE_DIR}/cmake/QelArmCpu.cmake)

  # The size and stack table of the objects, <build>/modules/module-table.md, after every cross build.
  set(QEL_MODULE_TABLE ${QEL_MODULES_DIR}/module-table.md)
  add_executable(qel_module_table ${PROJECT_SOURCE_DIR}/cmake/module-table/module_table.cpp)
  # A build tool that reads a few small files: compiled for a quick build (its <regex> takes most
  # of a build step at full optimisation).
  target_compile_options(qel_module_table PRIVATE -O0 -g1)
  set(probe ${CMAKE_BINARY_DIR}/modules-target/build/qel_stack_probe.elf)
  add_custom_command(OUTPUT ${QEL_MODULE_TABLE}
    COMMAND qel_module_table --modules ${QEL_MODULES_DIR}
            --callgraphs ${CMAKE_BINARY_DIR}/modules-target/build
            --probe ${probe}
            --objdump ${QEL_ARM_TOOL_DIR}/arm-none-eabi-objdump
            --output ${QEL_MODULE_TABLE}
    DEPENDS qel_module_table ${probe}
    COMMENT "Module size and stack table")
  add_custom_target(qel_module_table_md ALL DEPENDS ${QEL_MODULE_TABLE})
  add_dependencies(qel_module_table_md qel_target_modules)
endif()
