#pragma once
// The one way a test waits for something another thread or process does: poll a predicate until
// it holds, never past a deadline.
#include <chrono>
#include <functional>

namespace qeltest {

// Checks the predicate, then again every pollEvery, until it holds or `deadline` has passed since
// the call (it is checked once more at the deadline). True when it held. The deadline is reached
// only when the test fails, so a generous one costs nothing.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline,
               std::chrono::milliseconds pollEvery = std::chrono::milliseconds(1));

}  // namespace qeltest
