# Algorithm modules of math/ (see cmake/QelModules.cmake).
qel_module(marbet SOURCES marbet.cpp)
qel_module(amblin SOURCES amblin_vector.cpp amblin_rls.cpp)
