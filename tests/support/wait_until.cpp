/*
 * Checks a predicate on the steady clock until it holds or the deadline passes, with one final
 * check at the deadline.
 */
#include "support/wait_until.h"

#include <thread>

namespace qeltest {

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline,
               std::chrono::milliseconds pollEvery) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (predicate()) return true;
        const auto now = std::chrono::steady_clock::now();
        // A condition that came true during the last sleep still counts as met.
        if (now >= end) return predicate();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pollEvery, end - now));
    }
}

}  // namespace qeltest
