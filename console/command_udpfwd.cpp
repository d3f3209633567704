// "udpfwd": event records over UDP.
#include "console/command_udpfwd.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/RegularExpression.h>

#include <cstdio>
#include <exception>

#include "console/sensor_events_dispatcher.h"
#include "device/qel_msg.h"

namespace {

const char* const kShortHelp = "control forwarding of sensor events over UDP";

const char* const kLongHelp =
    "Start/Stop logging of sensor events over UDP\n"
    "Synopsys:\n"
    "  udpfwd on|start [addr][:port]\n"
    "  udpfwd off|stop\n"
    "If 'addr' is not specified, 127.0.0.1 is used as default value.\n"
    "If 'port' is not specified, 6666 is used as default value.";

// Groups: 1 verb, 2 host, 3 port digits.
const Poco::RegularExpression& argumentExpression() {
    static const Poco::RegularExpression re(
        "^[[:space:]]*(on|start|off|stop)"
        "(?:[[:space:]]+([A-Za-z0-9\\.-]+)?(?::([0-9]+))?)?[[:space:]]*$");
    return re;
}

// An optional group that took no part in the match has offset npos; the size check also guards
// against a shorter match vector.
bool matched(const Poco::RegularExpression::MatchVec& m, std::size_t group) {
    return group < m.size() && m[group].offset != std::string::npos;
}

// Decimal digits as a port number; false outside 1..65535.
bool parsePort(const std::string& digits, uint16_t& port) {
    unsigned long value = 0;
    for (char c : digits) {
        // The bound is checked after each digit, so a long digit string stops before the value can
        // wrap: "70000" fails at its fifth digit.
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;
    }
    // Port 0 is refused, so "0" and "000" both return false.
    if (value == 0) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

CommandUdpForward::CommandUdpForward(SensorEventsDispatcher* dispatcher)
    : Command("udpfwd", kShortHelp, kLongHelp), dispatcher_(dispatcher) {
    if (dispatcher_ == nullptr) throw Poco::NullPointerException("udpfwd needs a dispatcher");
}

CommandUdpForward::~CommandUdpForward() {
    // Only a registered command is removed, matching the single addListener call in execute.
    if (connected_) dispatcher_->removeListener(this);
    connected_ = false;
}

bool CommandUdpForward::execute(const std::string& args) {
    Poco::RegularExpression::MatchVec m;
    // A string the expression does not match, such as "on host:port extra", is a usage error and
    // returns false.
    if (argumentExpression().match(args, 0, m) == 0) return false;
    const std::string verb = args.substr(m[1].offset, m[1].length);

    if (verb == "off" || verb == "stop") {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Stopping events forwarding over UDP");
        if (connected_) {
            // Once removed, no delivery is using the socket any more.
            dispatcher_->removeListener(this);
            connected_ = false;
        }
        return true;
    }

    std::string address = kDefaultAddress;
    uint16_t port = kDefaultPort;
    // The port is checked before the connected test, so a bad port returns false even while
    // forwarding is running.
    if (matched(m, 3) && !parsePort(args.substr(m[3].offset, m[3].length), port)) return false;
    if (matched(m, 2)) address = args.substr(m[2].offset, m[2].length);

    qel_msg(QEL_MSG_LEVEL_DEBUG, "Starting events forwarding over UDP");
    if (connected_) {
        std::fputs("Already connected. Ignoring command.\n", stderr);
        return true;
    }
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Attempting to connect to %s:%d", address.c_str(),
            static_cast<int>(port));
    // Resolving or connecting may throw; that happens before connected_ is set and before
    // registration, so the command stays unconnected and unregistered.
    socket_.connect(Poco::Net::SocketAddress(address, port));
    connected_ = true;
    // Registration comes last, so the delivery thread only ever sends on a socket that is already
    // connected.
    dispatcher_->addListener(this);
    return true;
}

void CommandUdpForward::onSensorEvent(const SensorEvent& event) {
    try {
        // The event record is sent byte for byte as it is laid out in memory; only std::exception
        // is caught here.
        socket_.sendBytes(&event, static_cast<int>(sizeof event));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception '%s' while attempting to send bytes over UDP\n",
                     e.what());
    }
}
