/*
 * The constructor takes the adapter, fills serif from it, makes it current and fills hostSerif
 * from it. open fills both tables again once the adapter has opened and maps adapter exceptions
 * onto the client's own. The destructor closes the adapter only when open succeeded, then clears
 * the current adapter before deleting it.
 */
#include "adapters/core/host_adapter_client.h"

#include <stdexcept>

#include "adapters/core/dummy_adapter.h"
#include "adapters/core/serif_glue.h"

HostAdapterClient::HostAdapterClient(std::unique_ptr<HostAdapter> adapter)
    : adapter_(std::move(adapter)) {
    // Rejected before anything else so no null adapter ever becomes current.
    if (!adapter_) {
        throw std::invalid_argument("HostAdapterClient: no adapter");
    }
    serif_init(adapter_.get(), &serif);
    setCurrentHostAdapter(adapter_.get());
    initHostSerif();
}

HostAdapterClient::~HostAdapterClient() {
    if (opened_) {
        try {
            adapter_->close();
        } catch (...) {
            // close never throws by contract; an adapter that does anyway must not end the process
        }
        opened_ = false;
    }
    // Cleared before reset so the current adapter never points at a deleted object.
    setCurrentHostAdapter(nullptr);
    adapter_.reset();
}

void HostAdapterClient::open() {
    if (opened_) {
        return;
    }
    try {
        adapter_->open();
        // Some bridges learn their transfer sizes only while opening.
        serif_init(adapter_.get(), &serif);
        initHostSerif();
    } catch (const HostAdapter::NotFoundExcept&) {
        throw NotFoundException();
    } catch (const HostAdapter::OpenExcept&) {
        throw OpenException();
    } catch (const HostAdapter::Except&) {
        throw ProtocolException();
    } catch (...) {
        throw std::runtime_error("Unknown exception");
    }
    // Set only after everything above succeeded, so a failed open can be retried.
    opened_ = true;
}

void HostAdapterClient::initHostSerif() { hostSerif = host_serif_from_current(); }

HostAdapterClientDummy::HostAdapterClientDummy()
    : HostAdapterClient(std::make_unique<DummyAdapter>()) {}

const char* HostAdapterClientDummy::name() const { return "Dummy"; }
