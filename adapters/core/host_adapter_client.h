#pragma once
// Owns one host adapter, opens it at most once, turns the adapter exceptions into its own three,
// and keeps the SerifHal that the device clients hand to the chip drivers.
#include <exception>
#include <memory>

#include "adapters/core/host_adapter.h"
#include "adapters/core/host_serif.h"
#include "device/serif_hal.h"

class HostAdapterClient {
public:
    struct NotFoundException : std::exception {
        const char* what() const noexcept override { return "Cannot find the device"; }
    };
    struct OpenException : std::exception {
        const char* what() const noexcept override { return "Cannot open the device"; }
    };
    struct ProtocolException : std::exception {
        const char* what() const noexcept override { return "Cannot communicate with the device"; }
    };

    HostAdapterClient(const HostAdapterClient&) = delete;
    HostAdapterClient& operator=(const HostAdapterClient&) = delete;

    // Closes the adapter when it was opened, deletes it and clears the current adapter (whichever
    // adapter is current).
    virtual ~HostAdapterClient();

    // Display name of the adapter kind.
    virtual const char* name() const = 0;

    // Opens the adapter once; later calls return at once. Throws NotFoundException, OpenException,
    // ProtocolException, or std::runtime_error("Unknown exception") for anything else; the client
    // then stays unopened.
    void open();

    HostAdapter* adapter() const { return adapter_.get(); }
    bool opened() const { return opened_; }

    // Register access for the drivers; the device clients pass its address.
    SerifHal serif{};
    // Context-free access over the current adapter.
    HostSerifHal hostSerif{};

protected:
    // Takes ownership of the adapter, fills serif from it and makes it the current adapter.
    // Nothing is sent to the bus.
    explicit HostAdapterClient(std::unique_ptr<HostAdapter> adapter);

private:
    void initHostSerif();

    std::unique_ptr<HostAdapter> adapter_;
    bool opened_ = false;
};

// Client over DummyAdapter.
class HostAdapterClientDummy : public HostAdapterClient {
public:
    HostAdapterClientDummy();
    const char* name() const override;
};
