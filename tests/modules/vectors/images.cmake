# Included by the cross build (cmake/target-modules): one bare-metal image per module folder,
# <modules>/images/qel_vectors_<folder>.elf, for QEMU's mps2-an386. Each links the comparison
# driver with the delivered objects themselves (every module object and the outside layer, as a
# firmware image would take them); nothing of a module is compiled again. Beside each image,
# <folder>.link holds its arguments to arm-none-eabi-gcc (without -o), one a line, so that a test can link the
# same image from a modified copy of an object.

include(${CMAKE_CURRENT_LIST_DIR}/QelVectors.cmake)

set(qelv_dir ${CMAKE_CURRENT_LIST_DIR})
set(qelv_images ${QEL_MODULES_DIR}/images)
set(qelv_ld ${qelv_dir}/target/mps2_an386.ld)
get_property(qelv_objects GLOBAL PROPERTY QEL_MODULE_OBJECTS)
get_property(qelv_module_targets GLOBAL PROPERTY QEL_MODULE_TARGETS)
get_property(qelv_folders GLOBAL PROPERTY QEL_MODULE_FOLDERS)

# The CPU flags come from the toolchain file; newlib-nano's libm and libc (for errno) and libgcc.
set(qelv_link_options -T${qelv_ld} -nostartfiles -Wl,--gc-sections --specs=nano.specs)
set(qelv_link_libraries m c gcc)
set(qelv_compile_options -O2 -ffunction-sections -fdata-sections -Wall -Wextra ${QEL_MODULE_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${QEL_MODULE_CXX_FLAGS}>)

# The start-up and the semihosting side of the driver, shared by every image.
add_library(qelv_target_runtime OBJECT ${qelv_dir}/qelv.cpp ${qelv_dir}/target/qelv_target.cpp
                                       ${qelv_dir}/target/startup.c)
target_include_directories(qelv_target_runtime PRIVATE ${QEL_SOURCE_DIR})
target_compile_options(qelv_target_runtime PRIVATE ${qelv_compile_options})

# qel_vectors_image(<name> SOURCES <driver sources...>): an image from driver sources and every
# delivered object, with its <name>.link argument file.
function(qel_vectors_image name)
  cmake_parse_arguments(I "" "" "SOURCES" ${ARGN})
  add_library(${name}_driver OBJECT ${I_SOURCES})
  target_include_directories(${name}_driver PRIVATE ${QEL_SOURCE_DIR})
  target_compile_options(${name}_driver PRIVATE ${qelv_compile_options})
  add_executable(${name} $<TARGET_OBJECTS:${name}_driver> $<TARGET_OBJECTS:qelv_target_runtime>)
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C SUFFIX .elf
                        RUNTIME_OUTPUT_DIRECTORY ${qelv_images}
                        LINK_DEPENDS "${qelv_ld};${qelv_objects}")
  target_link_options(${name} PRIVATE ${qelv_link_options})
  target_link_libraries(${name} PRIVATE ${qelv_objects} ${qelv_link_libraries})
  add_dependencies(${name} ${qelv_module_targets})
  set(flags ${CMAKE_C_FLAGS})
  separate_arguments(flags)
  set(libs)
  foreach(l ${qelv_link_libraries})
    list(APPEND libs -l${l})
  endforeach()
  list(JOIN flags "\n" flags_text)
  list(JOIN qelv_link_options "\n" options_text)
  list(JOIN qelv_objects "\n" objects_text)
  list(JOIN libs "\n" libs_text)
  file(GENERATE OUTPUT ${qelv_images}/${name}.link CONTENT
       "${flags_text}\n${options_text}\n$<JOIN:$<TARGET_OBJECTS:${name}_driver>,\n>\n$<JOIN:$<TARGET_OBJECTS:qelv_target_runtime>,\n>\n${objects_text}\n${libs_text}\n")
endfunction()

foreach(folder ${qelv_folders})
  qel_vectors_plan(${folder} ${QEL_SOURCE_DIR} tables missing)
  if(NOT tables)
    continue()
  endif()
  set(suite ${CMAKE_CURRENT_BINARY_DIR}/qelv_suite_${folder}.cpp)
  qel_vectors_suite(${suite} ${tables})
  set(sources ${suite})
  foreach(m ${tables})
    list(APPEND sources ${QEL_SOURCE_DIR}/tests/modules/${m}_vectors.cpp)
  endforeach()
  qel_vectors_image(qel_vectors_${folder} SOURCES ${sources})
endforeach()

# Single calls of hot entry points between markers, for their instruction counts
# (tests/modules/icount_test.cpp).
qel_vectors_image(qel_icount SOURCES ${qelv_dir}/target/icount.cpp)

# A driver that faults, for the check that a target fault fails the run.
qel_vectors_image(qel_fault SOURCES ${qelv_dir}/target/fault.cpp)
