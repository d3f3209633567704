#pragma once
// "udpfwd": sends every sensor event as one UDP datagram holding the raw 80-byte event record.
// The command is a listener of the dispatcher only while connected.
#include <cstdint>
#include <string>

#include <Poco/Net/DatagramSocket.h>

#include "console/command.h"
#include "device/sensor_events_listener.h"

class SensorEventsDispatcher;

class CommandUdpForward : public Command, public SensorEventsListener {
public:
    static constexpr const char* kDefaultAddress = "127.0.0.1";
    static constexpr uint16_t kDefaultPort = 6666;

    explicit CommandUdpForward(SensorEventsDispatcher* dispatcher);
    // Leaves the dispatcher when connected; the socket closes with the command.
    ~CommandUdpForward() override;

    // "on|start [address][:port]" or "off|stop". False for another form and for a port outside
    // 1..65535. An address that does not resolve or a failed connect throws and leaves the
    // command unconnected.
    bool execute(const std::string& args) override;

    // Sends the event record as one datagram; a send error is reported on standard error and
    // forwarding goes on. On the delivery thread.
    void onSensorEvent(const SensorEvent& event) override;

    bool isConnected() const { return connected_; }

private:
    SensorEventsDispatcher* dispatcher_;
    // Connected by the main thread only while the command is not registered.
    Poco::Net::DatagramSocket socket_;
    bool connected_ = false;
};
