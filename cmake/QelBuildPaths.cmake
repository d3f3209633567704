# qel_build_paths(<target> <NAME> <value> [<NAME> <value>...]): hands a test or benchmark program
# the build's absolute paths (the simulated libraries' folders, tools, files it reads). Each NAME
# becomes a macro that names a `const char*` (declared in tests/support/build_paths.h) whose value
# the build writes into a small source file of the target's own. No absolute path then reaches
# the compile command of the program's other sources (which include support/build_paths.h), so their objects do not depend on where the
# tree was cloned and a compiler cache shares them between clones. Values may hold generator
# expressions ($<TARGET_FILE:...>).
function(qel_build_paths target)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "qel_build_paths(${target}): expects NAME value pairs")
  endif()
  while(args)
    list(POP_FRONT args name value)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_path_${name}.cpp)
    file(GENERATE OUTPUT ${file} CONTENT
"// Written by the build (cmake/QelBuildPaths.cmake).
extern const char* const qel_path_${name};
const char* const qel_path_${name} = \"${value}\";
")
    target_sources(${target} PRIVATE ${file})
    # A line of its own: neither the tests' precompiled header (which would cost seconds) nor a
    # unity batch (which would put the clone's path back into the batch's source).
    set_source_files_properties(${file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    target_compile_definitions(${target} PRIVATE ${name}=qel_path_${name})
  endwhile()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()
