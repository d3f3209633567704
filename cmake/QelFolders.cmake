# qel_add_subfolders([EXCEPT <names...>]): adds every subfolder of the current source folder, in
# name order. A subfolder without a CMakeLists.txt fails the configuration: its library or its
# tests would otherwise drop out of the build without a word.
function(qel_add_subfolders)
  cmake_parse_arguments(F "" "" "EXCEPT" ${ARGN})
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT dirs)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir} AND NOT dir IN_LIST F_EXCEPT)
      file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        message(FATAL_ERROR "${where}/ has no CMakeLists.txt: what it holds would not be built or tested")
      endif()
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
