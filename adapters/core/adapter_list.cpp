/*
 * Prints only what listCheetahAdapters returns: a heading with a warning, then one indented line
 * per string it returns, or a single line saying none is connected.
 */
#include "adapters/core/adapter_list.h"

#include <string>
#include <vector>

#include "adapters/totalphase/cheetah_adapter.h"

void listAdapters(std::ostream& out) {
    out << "Connected host adapters:\n"
        << " (warning: only Cheetah adapters are listed for the time being)\n";
    std::vector<std::string> cheetahs;
    listCheetahAdapters(cheetahs);
    if (cheetahs.empty()) {
        out << "No host adapter connected.\n";
    } else {
        out << " * Cheetah adapters: <port,UID,state>\n";
        for (const std::string& line : cheetahs) {
            out << "  * Cheetah: " << line << "\n";
        }
    }
    out.flush();
}
