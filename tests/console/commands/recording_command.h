/*
 * A test double for Command: execute appends "name(args)" to a log owned by the caller. It then
 * returns true or false, or throws a std::runtime_error or a plain int, as its Answer chooses.
 */
#pragma once
// A command for tests: records the argument text of each call and answers as scripted.
#include "console/command.h"

#include <stdexcept>
#include <string>
#include <vector>

class RecordingCommand : public Command {
public:
    enum class Answer { Accept, Reject, ThrowStd, ThrowOther };

    RecordingCommand(const std::string& name, std::vector<std::string>* log,
                     Answer answer = Answer::Accept)
        : Command(name, "short help of " + name, "long help of " + name), log_(log),
          answer_(answer) {}

    bool execute(const std::string& args) override {
        log_->push_back(name + "(" + args + ")");
        switch (answer_) {
        case Answer::Accept: return true;
        case Answer::Reject: return false;
        case Answer::ThrowStd: throw std::runtime_error("boom in " + name);
        case Answer::ThrowOther: throw 42;
        }
        return true;
    }

private:
    // Not owned: it must be non-null and must outlive the command, because execute writes to it on
    // every call.
    std::vector<std::string>* log_;
    Answer answer_;
};
