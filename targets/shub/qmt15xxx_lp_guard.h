#pragma once
// Scope guard around the nested LP_EN inhibition: the inhibition taken in the constructor is
// released on every path out of the scope, failures included, so the nesting count never stays
// raised after an error.
#include "targets/shub/qmt15xxx.h"

class Qmt15xxxLpInhibit {
public:
    explicit Qmt15xxxLpInhibit(qel_qmt15xxx_state* s) : s_(s), rc_(qel_qmt15xxx_inhibit_lp_en(s, 1)) {}
    ~Qmt15xxxLpInhibit() {
        if (!released_) qel_qmt15xxx_inhibit_lp_en(s_, 0);
    }
    Qmt15xxxLpInhibit(const Qmt15xxxLpInhibit&) = delete;
    Qmt15xxxLpInhibit& operator=(const Qmt15xxxLpInhibit&) = delete;

    // Result of taking the inhibition.
    int result() const { return rc_; }
    // Releases now; returns rc when it is a failure, else the release's result.
    int release(int rc) {
        released_ = true;
        const int r = qel_qmt15xxx_inhibit_lp_en(s_, 0);
        return rc < 0 ? rc : r;
    }

private:
    qel_qmt15xxx_state* s_;
    int rc_;
    bool released_ = false;
};
