#pragma once
// What a kubivo child of a test gets in its environment, whoever starts it (the test itself or a
// program under test such as pellix's cube): the GL driver kept loaded (see keep_loaded.cpp), with
// AddressSanitizer told to accept a library loaded before its own run-time, LeakSanitizer told to
// leave the memory the GL driver keeps for itself (gl_driver.lsan-supp), and ThreadSanitizer told
// about the GL driver's own thread hand-offs (gl_driver.tsan-supp).
#include <map>
#include <string>

namespace kubivotest {

void addKubivoRunSettings(std::map<std::string, std::string>& vars);

}  // namespace kubivotest
