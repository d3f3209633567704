#pragma once
// A console command run against the scriptable fake device: a client over the fake that can
// also answer configuration keys and hold a flash image, made the current device, with the
// standard streams captured.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/command.h"
#include "console/current_device.h"
#include "device/device_locker.h"
#include "sim/fake_client.h"
#include "sim/fake_device.h"
#include "support/capture.h"
#include "support/thrown.h"

namespace sensorcmdtest {

using qelsim::FakeDevice;

class TestClient : public qelsim::FakeClient {
public:
    using FakeClient::FakeClient;

    // Configuration: a key listed in configAnswers answers with its text; "set" keys are
    // recorded and answered with setResult. Other keys go to the default handling.
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override {
        if (!recordSets) return DeviceClient::setSensorConfig(sensor, key, value);
        sets.push_back({sensor, key, value});
        return setResult;
    }
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override {
        auto it = configAnswers.find(key);
        if (it == configAnswers.end()) return DeviceClient::getSensorConfig(sensor, key, out);
        gets.push_back({sensor, key, ""});
        out = it->second;
        return true;
    }
    // Flash: the image when one was given, else the base behaviour (buffer untouched).
    void dumpFlash(uint8_t* buffer) override {
        ++dumps;
        if (flash.empty()) return DeviceClient::dumpFlash(buffer);
        std::memcpy(buffer, flash.data(), flash.size());
    }

    struct ConfigCall {
        int sensor;
        std::string key;
        std::string value;
    };
    bool recordSets = false;
    bool setResult = true;
    std::vector<ConfigCall> sets;
    std::vector<ConfigCall> gets;
    std::map<std::string, std::string> configAnswers;
    std::vector<uint8_t> flash;  // 65536 bytes when set
    int dumps = 0;
};

class CommandTest : public qeltest::CaptureFixture {
protected:
    CommandTest() : client(fake) {}
    void SetUp() override {
        qeltest::CaptureFixture::SetUp();
        client.locker = &locker;
        setCurrentDevice(&client);
    }
    void TearDown() override {
        setCurrentDevice(nullptr);
        qeltest::CaptureFixture::TearDown();
    }

    // The message of the exception f throws, or "(no exception)".
    template <typename F>
    static std::string thrown(F f) {
        return qeltest::thrownMessage(f);
    }

    // (sensor, first scalar argument) of each call to the slot.
    std::vector<std::pair<int, long long>> sensorArgs(FakeDevice::Slot slot) const {
        std::vector<std::pair<int, long long>> out;
        for (const auto& c : fake.callsTo(slot))
            out.push_back({c.sensor, c.args.empty() ? 0 : c.args[0]});
        return out;
    }

    // Every call but the pings, as "slot(sensor,args...)" with the floats of a bias or matrix
    // as "[a b c]" and the bytes of a buffer as "{01 ff}".
    std::vector<std::string> callLog() const {
        std::vector<std::string> out;
        for (const auto& c : fake.calls()) {
            if (c.slot == FakeDevice::PING_SENSOR) continue;
            std::ostringstream line;
            line << FakeDevice::slotName(c.slot) << "(" << c.sensor;
            for (long long a : c.args) line << "," << a;
            if (c.slot == FakeDevice::SET_SENSOR_BIAS ||
                c.slot == FakeDevice::SET_MOUNTING_MATRIX) {
                line << ",[";
                const auto floats = c.floats();
                for (std::size_t i = 0; i < floats.size(); ++i) line << (i ? " " : "") << floats[i];
                line << "]";
            } else if (!c.data.empty()) {
                line << ",{";
                for (std::size_t i = 0; i < c.data.size(); ++i) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%02x", c.data[i]);
                    line << (i ? " " : "") << hex;
                }
                line << "}";
            }
            line << ")";
            out.push_back(line.str());
        }
        return out;
    }

    // Pings answer OK only for the given sensor values, "not supported" (-1) for the others.
    void pingOkOnly(std::vector<int> supported) {
        fake.onCall(FakeDevice::PING_SENSOR, [supported](const FakeDevice::Call& c) {
            for (int s : supported)
                if (s == c.sensor) return 0;
            return -1;
        });
    }

    FakeDevice fake;
    DeviceLocker locker;
    TestClient client;
};

}  // namespace sensorcmdtest
