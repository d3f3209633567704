# Embedded algorithm modules. Each top folder (math/, cmodels/, libexport/) declares its modules
# once, in <folder>/modules.cmake, with
#
#   qel_module(<name> SOURCES <files...>)           a deliverable module (<name>.o on the target)
#   qel_module(<name> SUPPORT SOURCES <files...>)   the outside routines layer: built beside the
#                                                   modules, never a deliverable
#
# The host build (QEL_TARGET_BUILD unset) collects the sources into QEL_MODULE_SOURCES and
# QEL_SUPPORT_SOURCES of the calling folder, which builds its library from them. The cross build
# (cmake/target-modules) makes one relocatable Cortex-M4F object per module from the same
# declarations.
#
# Both builds also record, per folder, the modules it declares (global property
# QEL_MODULES_<folder>, folders in QEL_MODULE_FOLDERS): the emulated comparison of the Cortex-M4F
# objects with the host build (tests/modules/vectors) runs every module of a folder that has its
# input table tests/modules/<name>_vectors.cpp, and fails for one that has none.

include_guard(GLOBAL)

# Both builds: signed overflow wraps as the fixed-point arithmetic expects, and no a*b+c is
# contracted into a fused multiply-add on one side only, so the host predicts the target.
set(QEL_MODULE_FLAGS -fwrapv -ffp-contract=off -Wdouble-promotion)
# Freestanding C++: no exceptions, no RTTI, no guarded statics.
set(QEL_MODULE_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

function(qel_module name)
  cmake_parse_arguments(M "SUPPORT" "" "SOURCES" ${ARGN})
  set(sources)
  foreach(s ${M_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_LIST_DIR})
    list(APPEND sources ${abs})
  endforeach()
  get_filename_component(folder ${CMAKE_CURRENT_LIST_DIR} NAME)
  get_property(folders GLOBAL PROPERTY QEL_MODULE_FOLDERS)
  if(NOT folder IN_LIST folders)
    set_property(GLOBAL APPEND PROPERTY QEL_MODULE_FOLDERS ${folder})
  endif()
  set_property(GLOBAL APPEND PROPERTY QEL_MODULES_${folder} ${name})
  if(QEL_TARGET_BUILD)
    qel_target_module(${name} ${M_SUPPORT} "${sources}")
  elseif(M_SUPPORT)
    set(QEL_SUPPORT_SOURCES ${QEL_SUPPORT_SOURCES} ${sources} PARENT_SCOPE)
  else()
    set(QEL_MODULE_SOURCES ${QEL_MODULE_SOURCES} ${sources} PARENT_SCOPE)
  endif()
endfunction()

# Host library of module sources: the shared include root and the module compile options.
function(qel_module_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QEL_MODULE_FLAGS} $<$<COMPILE_LANGUAGE:CXX>:${QEL_MODULE_CXX_FLAGS}>)
  set_property(GLOBAL APPEND PROPERTY QEL_MODULE_LIBRARIES ${target})
endfunction()
