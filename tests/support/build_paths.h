#pragma once

// The build's absolute paths a test or benchmark program uses, as the macros qel_build_paths()
// (cmake/QelBuildPaths.cmake) defines: QEL_TPSIM_LIB_DIR names qel_path_QEL_TPSIM_LIB_DIR, and so
// on. A macro that the program was not given stays undefined, so `#ifdef` still tells whether the
// build has the thing.
extern const char* const qel_path_QEL_BIN_DIR;
extern const char* const qel_path_QEL_TEST_SOURCE_DIR;
extern const char* const qel_path_QEL_TEST_BIN_DIR;
extern const char* const qel_path_QEL_TPSIM_LIB_DIR;
extern const char* const qel_path_QEL_TPSIM_NOCONFIGURE_DIR;
extern const char* const qel_path_QEL_FAKE_FTDI_DIR;
extern const char* const qel_path_QEL_FAKE_FTDI_FILE;
extern const char* const qel_path_QEL_FAKE_FTDI_NOCLRTS_DIR;
extern const char* const qel_path_QEL_SERIAL_PROBE;
extern const char* const qel_path_QEL_STANDIN_DIR;
extern const char* const qel_path_QEL_SCREENSHOT_DIR;
extern const char* const qel_path_QEL_MODULES_DIR;
extern const char* const qel_path_QEL_ARM_TOOL_DIR;
extern const char* const qel_path_QEL_QEMU_ARM;
extern const char* const qel_path_QEL_PROJECT_DIR;
extern const char* const qel_path_QEL_CMAKE_COMMAND;
extern const char* const qel_path_QEL_PELLIX_PATH;
extern const char* const qel_path_KUBIVO_KEEP_LOADED_LIB;
extern const char* const qel_path_KUBIVO_TSAN_SUPPRESSIONS;
extern const char* const qel_path_KUBIVO_LSAN_SUPPRESSIONS;
extern const char* const qel_path_KUBIVO_SCREENSHOT_DIR;
