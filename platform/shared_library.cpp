/*
 * Holds a Poco::SharedLibrary by pointer, loads it with local symbol binding and turns Poco's
 * exceptions into a stored message, while symbol lookups answer null instead of throwing.
 */
#include "platform/shared_library.h"

#include <Poco/Exception.h>
#include <Poco/SharedLibrary.h>

VendorLibrary::VendorLibrary() : library_(std::make_unique<Poco::SharedLibrary>()) {}

VendorLibrary::~VendorLibrary() = default;

bool VendorLibrary::load(const std::string& fileOrPath) {
    error_.clear();
    try {
        // Local binding: the vendor's symbols stay out of the global namespace of the program.
        library_->load(fileOrPath, Poco::SharedLibrary::SHLIB_LOCAL);
    } catch (const Poco::Exception& e) {
        // The bare message is preferred; the fuller display text is used only when the message is
        // empty.
        error_ = e.message().empty() ? e.displayText() : e.message();
        return false;
    }
    return true;
}

void* VendorLibrary::symbol(const std::string& name) {
    // Both checks come first, so that an unloaded library or an absent name gives null instead of
    // reaching getSymbol.
    if (!library_->isLoaded() || !library_->hasSymbol(name)) {
        return nullptr;
    }
    return library_->getSymbol(name);
}
