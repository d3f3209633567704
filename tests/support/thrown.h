#pragma once
// The message of the exception a call throws, for comparing error texts exactly.
#include <exception>
#include <string>

namespace qeltest {

// The what() of the std::exception f throws, or "(no exception)" when it returns.
template <typename F>
std::string thrownMessage(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace qeltest
