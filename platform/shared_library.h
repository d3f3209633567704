#pragma once
// Loading a vendor's shared library at run time (the Linux side of LoadLibrary/GetProcAddress).
// A bare file name is looked up by the dynamic loader's normal search (LD_LIBRARY_PATH, the
// program's run path, the system's library folders), never in the current directory; a path is
// used as given.
#include <memory>
#include <string>

namespace Poco {
class SharedLibrary;
}

class VendorLibrary {
public:
    VendorLibrary();
    ~VendorLibrary();  // keeps the library mapped: code may still point into it
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    // True when loaded; otherwise error() tells why.
    bool load(const std::string& fileOrPath);
    const std::string& error() const { return error_; }

    // Address of an exported symbol, or null.
    void* symbol(const std::string& name);

private:
    std::unique_ptr<Poco::SharedLibrary> library_;
    std::string error_;
};
