#pragma once
// A scriptable HostAdapter for the adapter-layer tests: counts its calls in a record that outlives
// it, throws a chosen kind of exception from any operation, and can change its sizes in open().
#include <Poco/Exception.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "adapters/core/host_adapter.h"
#include "adapters/core/host_adapter_client.h"

namespace qeltest {

enum class Raise {
    Nothing,
    Base,       // HostAdapter::Except itself
    NotFound,
    Open,
    Transport,
    Config,
    StdError,   // a std::exception outside the family
    PocoError,  // Poco::LibraryLoadException
    NonStd,     // throw 42
};

// Every kind of failure (all but Nothing).
constexpr Raise kEveryFailure[] = {Raise::Base,     Raise::NotFound,  Raise::Open,
                                   Raise::Transport, Raise::Config,   Raise::StdError,
                                   Raise::PocoError, Raise::NonStd};

inline const char* raiseName(Raise r) {
    switch (r) {
    case Raise::Nothing: return "Nothing";
    case Raise::Base: return "Base";
    case Raise::NotFound: return "NotFound";
    case Raise::Open: return "Open";
    case Raise::Transport: return "Transport";
    case Raise::Config: return "Config";
    case Raise::StdError: return "StdError";
    case Raise::PocoError: return "PocoError";
    case Raise::NonStd: return "NonStd";
    }
    return "?";
}

inline void raise(Raise r) {
    switch (r) {
    case Raise::Nothing: return;
    case Raise::Base: throw HostAdapter::Except();
    case Raise::NotFound: throw HostAdapter::NotFoundExcept();
    case Raise::Open: throw HostAdapter::OpenExcept();
    case Raise::Transport: throw HostAdapter::TransportExcept();
    case Raise::Config: throw HostAdapter::ConfigExcept();
    case Raise::StdError: throw std::runtime_error("adapter failure");
    case Raise::PocoError: throw Poco::LibraryLoadException("libfake.so");
    case Raise::NonStd: throw 42;
    }
}

// What happened to a mock adapter; owned by the test so it can be read after the adapter is gone.
struct MockLog {
    int opens = 0;
    int closes = 0;
    int reads = 0;
    int writes = 0;
    bool destroyed = false;
    uint8_t lastReg = 0;
    uint32_t lastLen = 0;
    const void* lastBuf = nullptr;
};

class MockHostAdapter : public HostAdapter {
public:
    explicit MockHostAdapter(MockLog& log) : log_(log) {}
    ~MockHostAdapter() override { log_.destroyed = true; }

    int serifType() const override { return busKind; }
    void open() override {
        ++log_.opens;
        raise(onOpen);
        maxRead = maxReadAfterOpen;
        maxWrite = maxWriteAfterOpen;
    }
    void close() override {
        ++log_.closes;
        raise(onClose);
    }
    void readReg(uint8_t reg, uint8_t* buf, uint32_t len) override {
        ++log_.reads;
        remember(reg, buf, len);
        raise(onRead);
        for (uint32_t i = 0; i < len; ++i) {
            buf[i] = static_cast<uint8_t>(reg + i);
        }
    }
    void writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) override {
        ++log_.writes;
        remember(reg, buf, len);
        raise(onWrite);
    }
    uint32_t maxReadSize() const override { return maxRead; }
    uint32_t maxWriteSize() const override { return maxWrite; }

    int busKind = BUS_SPI;
    uint32_t maxRead = 16;
    uint32_t maxWrite = 8;
    uint32_t maxReadAfterOpen = 16;
    uint32_t maxWriteAfterOpen = 8;
    Raise onOpen = Raise::Nothing;
    Raise onClose = Raise::Nothing;
    Raise onRead = Raise::Nothing;
    Raise onWrite = Raise::Nothing;

private:
    void remember(uint8_t reg, const void* buf, uint32_t len) {
        log_.lastReg = reg;
        log_.lastBuf = buf;
        log_.lastLen = len;
    }
    MockLog& log_;
};

// A client over any adapter, for tests of what the base class does.
class MockClient : public HostAdapterClient {
public:
    explicit MockClient(std::unique_ptr<HostAdapter> adapter) : HostAdapterClient(std::move(adapter)) {}
    const char* name() const override { return "Mock"; }
};

}  // namespace qeltest
