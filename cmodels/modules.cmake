# Algorithm modules of cmodels/ (see cmake/QelModules.cmake).
qel_module(qeln_outside SUPPORT SOURCES outside/qeln_outside.cpp)
qel_module(dolvar SOURCES utils/dolvar.cpp)
qel_module(nostrel SOURCES utils/nostrel.cpp)
qel_module(rostam SOURCES utils/rostam.cpp)
qel_module(garrit SOURCES utils/garrit.cpp)
qel_module(elmsk SOURCES motion/calibration/elmsk.cpp)
qel_module(ulvest SOURCES motion/calibration/ulvest.cpp)
qel_module(istrev SOURCES motion/calibration/istrev.cpp)
