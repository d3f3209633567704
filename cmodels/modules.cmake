# Algorithm modules of cmodels/ (see cmake/QelModules.cmake).
qel_module(qeln_outside SUPPORT SOURCES outside/qeln_outside.cpp outside/interface_calibration_gyr.cpp
           outside/signal_blocks.cpp)
qel_module(dolvar SOURCES utils/dolvar.cpp)
qel_module(nostrel SOURCES utils/nostrel.cpp)
qel_module(rostam SOURCES utils/rostam.cpp)
qel_module(garrit SOURCES utils/garrit.cpp)
qel_module(cadwen SOURCES motion/calibration/cadwen.cpp)
qel_module(hollem SOURCES motion/calibration/hollem.cpp)
qel_module(ospen SOURCES motion/gesture/ospen.cpp)
qel_module(quindle SOURCES motion/gesture/quindle.cpp)
qel_module(pelvar SOURCES motion/aar/pelvar.cpp)
qel_module(lomvik SOURCES motion/aar/lomvik.cpp)
