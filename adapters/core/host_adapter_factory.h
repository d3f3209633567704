#pragma once
// Turns an adapter name and its sub-options into an adapter client.
#include <string>

#include "adapters/core/adapter_options.h"

class HostAdapterClient;

// A new client (owned by the caller, not opened), or null when the name is not a known adapter.
// Names are compared exactly, case included. Absent or unparsable option values keep the
// adapter's defaults; keys an adapter does not read are ignored. Reports nothing.
HostAdapterClient* createHostAdapterClient(const std::string& name, const AdapterOptions& options);

// The same for the i2cslave option: its Aardvark client is the only one that acts as I2C slave
// (sub-option slavemode); any other name gives what createHostAdapterClient gives.
HostAdapterClient* createI2cSlaveAdapterClient(const std::string& name, const AdapterOptions& options);
