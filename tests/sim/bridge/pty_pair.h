#pragma once
// A pseudo-terminal pair standing in for a serial port: the program under test opens the slave by
// its path, the simulated board works the master. The slave stays open here too, so the port
// keeps its settings while the program closes and reopens it.
#include <string>

#include <termios.h>

namespace qelsim {

class PtyPair {
public:
    PtyPair();  // throws std::runtime_error when no pseudo-terminal can be made
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // The line settings the program gave the slave (the master reports the slave's termios).
    bool settings(struct termios* out) const;
    // The output baud rate the program set, as a number (0 when unknown).
    int baud() const;

    // Holds (true) or releases the output of the slave, as a line whose handshake stops the sender.
    void stopOutput(bool stop);

    // Waits until at least n bytes written to the master can be read on the slave side (a
    // pseudo-terminal hands written bytes over a little later); false when they are not there
    // within timeoutMs.
    bool waitForSlaveInput(int n, int timeoutMs = 5000) const;

    // Closes the master: the program's next read or write on the slave fails, as after an unplug.
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace qelsim
