// "udpfwd": argument forms and ports, datagrams equal to the event records, off and on again,
// a host that does not resolve, and send errors. Every datagram goes to a loopback port this
// test opened.
#include <gtest/gtest.h>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/async_sensor_events_listener.h"
#include "console/command_udpfwd.h"
#include "console/sensor_events_dispatcher.h"
#include "support/capture.h"

namespace {

// The record is 80 bytes: 4 for sensor, 4 for status, 8 for timestamp and 64 of payload. memset
// clears any padding, so the bytes sent are the same on every run.
SensorEvent event(uint64_t n) {
    SensorEvent e;
    std::memset(&e, 0, sizeof e);
    e.sensor = 0x80000000u | static_cast<uint32_t>(n % 70);
    e.status = static_cast<uint32_t>(n % 4);
    e.timestamp = 0x1122334455667788ull + n;
    for (int i = 0; i < 64; ++i) e.data[i] = static_cast<uint8_t>(n * 7 + i);
    return e;
}

// A receiver on an ephemeral loopback port.
class Receiver {
public:
    // Port 0 makes the system pick a free loopback port, which port() then reports.
    Receiver() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        socket_.setReceiveTimeout(Poco::Timespan(5, 0));
    }
    uint16_t port() const { return socket_.address().port(); }
    // The next datagram (empty after the time-out).
    std::vector<uint8_t> next(long timeoutMs = 5000) {
        // Timespan takes seconds and microseconds: 200 ms becomes (0, 200000), and 5000 ms becomes
        // (5, 0).
        socket_.setReceiveTimeout(Poco::Timespan(timeoutMs / 1000, (timeoutMs % 1000) * 1000));
        // 1500 bytes holds an 80-byte record with room to spare, so a longer datagram would show
        // up in the size check.
        std::vector<uint8_t> buffer(1500);
        try {
            const int n = socket_.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            buffer.resize(static_cast<std::size_t>(n));
        } catch (const Poco::TimeoutException&) {
            // An empty result means nothing arrived in time; the drain loop at the end stops on
            // it.
            buffer.clear();
        }
        return buffer;
    }
    // This checks the socket once without waiting, so it only shows what has already arrived.
    bool nothingWaiting() { return socket_.available() == 0; }

private:
    Poco::Net::DatagramSocket socket_;
};

std::vector<uint8_t> bytesOf(const SensorEvent& e) {
    // The raw bytes of the struct in memory, compared against the datagram.
    const auto* p = reinterpret_cast<const uint8_t*>(&e);
    return std::vector<uint8_t>(p, p + sizeof e);
}

class UdpForwardTest : public qeltest::CaptureFixture {
protected:
    // udp is declared last, so it is destroyed before the dispatcher and receiver it uses.
    UdpForwardTest() : udp(&dispatcher) {}
    std::string to(const std::string& host) { return host + ":" + std::to_string(receiver.port()); }

    Receiver receiver;
    SensorEventsDispatcher dispatcher;
    CommandUdpForward udp;
};

TEST_F(UdpForwardTest, RefusedArgumentForms) {
    // Forms refused here: capital letters, a missing or empty port, port 0, ports above 65535, an
    // overflowing number, "::1", extra words, and unknown verbs.
    const char* cases[] = {
        "",          "ON",           "on host_name",    "on :0",        "on :65536",
        "on :70000", "on :99999999999999999999",        "on 127.0.0.1:", "on ::1",
        "on a b",    "onx",          "on 127.0.0.1 :7", "connect",
    };
    for (const char* args : cases) EXPECT_FALSE(udp.execute(args)) << args;
    EXPECT_FALSE(udp.isConnected());
    // Like log, off and stop succeed when not connected and ignore extra arguments.
    EXPECT_TRUE(udp.execute("off"));
    EXPECT_TRUE(udp.execute("stop :5"));
    // None of the refusals writes to the error stream.
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(UdpForwardTest, EachEventIsOneDatagramEqualToItsRecord) {
    // The second form leaves out the host and still reaches the loopback receiver.
    for (const std::string& form : {"on " + to("127.0.0.1"), "start :" + std::to_string(receiver.port())}) {
        SCOPED_TRACE(form);
        ASSERT_TRUE(udp.execute(form));
        ASSERT_TRUE(udp.isConnected());
        // All five are sent before any is read; each next() must then return exactly one record,
        // in sending order.
        for (uint64_t n = 0; n < 5; ++n) dispatcher.onSensorEvent(event(n));
        for (uint64_t n = 0; n < 5; ++n) {
            const std::vector<uint8_t> datagram = receiver.next();
            ASSERT_EQ(datagram.size(), 80u);
            EXPECT_EQ(datagram, bytesOf(event(n)));
        }
        ASSERT_TRUE(udp.execute("off"));
    }
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(UdpForwardTest, RecordLayoutOnTheWire) {
    ASSERT_TRUE(udp.execute("on " + to("127.0.0.1")));
    dispatcher.onSensorEvent(event(3));
    const std::vector<uint8_t> d = receiver.next();
    ASSERT_EQ(d.size(), 80u);
    // Little-endian sensor, status and timestamp, then the payload.
    EXPECT_EQ((std::vector<uint8_t>(d.begin(), d.begin() + 4)), (std::vector<uint8_t>{3, 0, 0, 0x80}));
    EXPECT_EQ((std::vector<uint8_t>(d.begin() + 4, d.begin() + 8)), (std::vector<uint8_t>{3, 0, 0, 0}));
    // Event 3's timestamp is 0x1122334455667788 + 3 = ...778B, so the low byte is 0x8b and the
    // high byte at offset 15 is 0x11. Payload byte i is 3*7 + i, which runs from 21 to 84.
    EXPECT_EQ(d[8], 0x8b);
    EXPECT_EQ(d[15], 0x11);
    EXPECT_EQ(d[16], 21);
    EXPECT_EQ(d[79], 21 + 63);
}

TEST_F(UdpForwardTest, SecondOnIsIgnored) {
    Receiver other;
    ASSERT_TRUE(udp.execute("on " + to("127.0.0.1")));
    ASSERT_TRUE(udp.execute("on 127.0.0.1:" + std::to_string(other.port())));
    EXPECT_EQ(capturedErr(), "Already connected. Ignoring command.\n");
    dispatcher.onSensorEvent(event(1));
    EXPECT_EQ(receiver.next(), bytesOf(event(1)));
    // The second target never received anything.
    EXPECT_TRUE(other.nothingWaiting());
}

TEST_F(UdpForwardTest, OffStopsAndOnAgainResumes) {
    ASSERT_TRUE(udp.execute("on " + to("127.0.0.1")));
    dispatcher.onSensorEvent(event(1));
    ASSERT_TRUE(udp.execute("off"));
    EXPECT_FALSE(udp.isConnected());
    // Event 2 is dropped while off, so the receiver sees event 1 and then event 3.
    dispatcher.onSensorEvent(event(2));  // not forwarded
    ASSERT_TRUE(udp.execute("on " + to("127.0.0.1")));
    dispatcher.onSensorEvent(event(3));
    EXPECT_EQ(receiver.next(), bytesOf(event(1)));
    EXPECT_EQ(receiver.next(), bytesOf(event(3)));
}

TEST_F(UdpForwardTest, UnresolvableHostThrowsAndStaysUnconnected) {
    // Names that the resolver refuses to look up (an empty label, a label over 63 characters):
    // no query leaves the machine.
    for (const std::string& host : {std::string("a..b"), std::string(64, 'a') + ".test"}) {
        SCOPED_TRACE(host);
        // An unresolvable host throws rather than returning false.
        EXPECT_ANY_THROW(udp.execute("on " + to(host)));
        EXPECT_FALSE(udp.isConnected());
    }
    // Event 1, sent while unconnected, goes nowhere: the first datagram received is event 2.
    dispatcher.onSensorEvent(event(1));
    ASSERT_TRUE(udp.execute("on " + to("127.0.0.1")));
    dispatcher.onSensorEvent(event(2));
    EXPECT_EQ(receiver.next(), bytesOf(event(2)));
}

TEST_F(UdpForwardTest, SendErrorIsReportedAndForwardingGoesOn) {
    // A port this test opened and closed again: the loopback answers "port unreachable".
    uint16_t closedPort;
    {
        Receiver gone;
        // The receiver is destroyed at the end of the block, closing the port whose number is
        // kept.
        closedPort = gone.port();
    }
    ASSERT_TRUE(udp.execute("on 127.0.0.1:" + std::to_string(closedPort)));
    // The test only requires that the refusal is reported at least once across these sends.
    for (uint64_t n = 0; n < 4; ++n) dispatcher.onSensorEvent(event(n));
    const std::string report = "Caught exception 'Connection refused' while attempting to send bytes over UDP\n";
    EXPECT_NE(capturedErr().find(report), std::string::npos) << capturedErr();
    // A failed send does not disconnect the forwarder.
    EXPECT_TRUE(udp.isConnected());
}

TEST_F(UdpForwardTest, DestroyedWhileConnectedLeavesTheDispatcher) {
    {
        CommandUdpForward other(&dispatcher);
        ASSERT_TRUE(other.execute("on " + to("127.0.0.1")));
    }
    // If the destroyed command were still registered, this event would reach the receiver.
    dispatcher.onSensorEvent(event(1));  // must not reach the destroyed command
    EXPECT_TRUE(receiver.nothingWaiting());
}

// The delivery thread sends while the main thread switches forwarding off and on.
TEST_F(UdpForwardTest, OnAndOffWhileEventsFlow) {
    // Sends happen on this queue's delivery thread while on and off run on the test thread.
    AsyncSensorEventsListener queue(4096);
    queue.setListener(&dispatcher);
    queue.start();
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        uint64_t n = 0;
        while (!stop.load()) {
            queue.onSensorEvent(event(++n));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(udp.execute("on " + to("127.0.0.1")));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(udp.execute("off"));
    }
    stop.store(true);
    producer.join();
    // Stops delivery so no datagram is sent during the drain.
    queue.setListener(nullptr);
    // Reads until 200 ms pass with nothing new; every datagram that did arrive must be a whole
    // 80-byte record.
    for (std::vector<uint8_t> d = receiver.next(200); !d.empty(); d = receiver.next(200)) {
        ASSERT_EQ(d.size(), 80u);
    }
}

}  // namespace
