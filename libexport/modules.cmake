# Exported module interfaces of libexport/ (see cmake/QelModules.cmake).
qel_module(selvik SOURCES qeln/calibration/selvik.cpp)
