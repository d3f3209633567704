// qel_module_table: the size and stack table of the Cortex-M4F module objects.
//
//   qel_module_table --modules <dir> --callgraphs <dir> --probe <image.elf> --objdump <tool> --output <file.md>
//
// Sizes: per deliverable object (<dir>/*.o) and the outside layer (<dir>/outside/*.o), the
// allocated sections summed by kind (.text*, .rodata*, .data*, .bss*, anything else allocated).
// Stack: per exported function, the deepest stack use over every call path. Frame sizes of the
// modules' and outside layer's functions are the compiler's own (-fcallgraph-info=su, the figure
// -fstack-usage gives, read from the .ci files under --callgraphs); the calls, and the frames of the
// C library and run-time helpers they reach, come from the disassembly of --probe, an image that
// links every object whole with its libraries. A path through recursion, an indirect call or a
// frame of run-time size is reported as unbounded, with where.
#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Prints the message with the tool's prefix and exits with status 1, so a failure before the final
// write leaves this run without an output file.
[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "qel_module_table: " << message << "\n";
    std::exit(1);
}

// Reads the whole file in binary mode into one string; a file that cannot be opened ends the run.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- ELF32 little-endian relocatable objects ----------------------------------------------------

struct Sizes {
    // Byte totals by section kind; other gathers allocated sections whose names match none of the
    // four kinds.
    uint64_t text = 0, rodata = 0, data = 0, bss = 0, other = 0;
};

// One row of the size table, plus the exported functions whose stack depth main looks up in the
// probe image.
struct ObjectInfo {
    std::string name;  // "marbet", "outside/qeln_outside"
    Sizes sizes;
    std::vector<std::string> entries;  // global functions, sorted
};

// Copies sizeof(T) bytes at off into a T; a read reaching past the end of the file ends the run,
// so a bad offset in a header cannot read outside the buffer.
template <typename T>
T get(const std::string& b, size_t off)
{
    if (off + sizeof(T) > b.size()) fail("truncated ELF file");
    T v;
    std::memcpy(&v, b.data() + off, sizeof(T));
    return v;
}

// Accepts only files at least as long as the 52-byte ELF32 header, with class byte 1 (32-bit) and
// data byte 1 (little-endian), then sums the allocated sections by name and collects the defined
// global functions.
ObjectInfo readObject(const fs::path& path, const std::string& name)
{
    const std::string b = readFile(path);
    if (b.size() < 52 || b.compare(0, 4, "\x7f" "ELF") != 0 || b[4] != 1 || b[5] != 1)
        fail(path.string() + " is not a 32-bit little-endian ELF file");
    // ELF32 header fields: e_shoff at 32 locates the section table; e_shentsize, e_shnum and
    // e_shstrndx at 46, 48 and 50 give the entry size, the count and the index of the section-name
    // string table.
    const uint32_t shoff = get<uint32_t>(b, 32);
    const uint16_t shentsize = get<uint16_t>(b, 46), shnum = get<uint16_t>(b, 48), shstrndx = get<uint16_t>(b, 50);
    // Only the section-header fields used below: sh_name, sh_type, sh_flags, sh_offset, sh_size,
    // sh_link and sh_entsize, at offsets 0, 4, 8, 16, 20, 24 and 36 of each entry.
    struct Section {
        uint32_t name, type, flags, offset, size, link, entsize;
    };
    std::vector<Section> sections(shnum);
    for (uint16_t i = 0; i < shnum; ++i) {
        const size_t o = shoff + (size_t)i * shentsize;
        sections[i] = {get<uint32_t>(b, o), get<uint32_t>(b, o + 4), get<uint32_t>(b, o + 8), get<uint32_t>(b, o + 16),
                       get<uint32_t>(b, o + 20), get<uint32_t>(b, o + 24), get<uint32_t>(b, o + 36)};
    }
    // Reads the NUL-terminated name at index inside string-table section table; an index past the
    // file ends the run, and the string stops at the next NUL or at the end of the buffer.
    const auto str = [&](uint32_t table, uint32_t index) {
        const size_t o = sections.at(table).offset + index;
        if (o >= b.size()) fail("bad string index in " + path.string());
        return std::string(b.c_str() + o);
    };
    ObjectInfo info;
    info.name = name;
    // SHF_ALLOC, SHF_WRITE, SHF_EXECINSTR, SHT_NOBITS and SHT_SYMTAB as the ELF standard defines
    // them.
    const uint32_t kAlloc = 0x2, kWrite = 0x1, kExec = 0x4, kNoBits = 8, kSymTab = 2;
    for (const Section& s : sections) {
        // Only sections that occupy memory count; debug sections and symbol tables lack SHF_ALLOC
        // and are skipped.
        if (!(s.flags & kAlloc)) continue;
        const std::string n = str(shstrndx, s.name);
        // A kind matches its exact name or that name followed by a dot, so ".text.foo" counts as
        // text while ".textual" falls to other.
        const auto starts = [&](const char* p) { return n == p || n.rfind(std::string(p) + ".", 0) == 0; };
        // The first matching kind wins; an allocated NOBITS section of any name counts as .bss.
        if (starts(".text"))
            info.sizes.text += s.size;
        else if (starts(".rodata"))
            info.sizes.rodata += s.size;
        else if (starts(".data"))
            info.sizes.data += s.size;
        else if (starts(".bss") || s.type == kNoBits)
            info.sizes.bss += s.size;
        else
            info.sizes.other += s.size;  // e.g. .ARM.exidx
        (void)kWrite;
        (void)kExec;
    }
    // Walks each symbol table in 16-byte Elf32_Sym entries: st_name at 0, st_info at 12, st_shndx
    // at 14.
    for (const Section& s : sections) {
        if (s.type != kSymTab) continue;
        for (uint32_t o = 0; o + 16 <= s.size; o += 16) {
            const size_t e = s.offset + o;
            const uint32_t nameIndex = get<uint32_t>(b, e);
            const uint8_t infoByte = get<uint8_t>(b, e + 12);
            const uint16_t shndx = get<uint16_t>(b, e + 14);
            const int bind = infoByte >> 4, type = infoByte & 0xF;
            // Binding 1 (STB_GLOBAL) and type 2 (STT_FUNC) in a defined section; shndx 0
            // (SHN_UNDEF) marks a function only referenced here, and weak or local functions are
            // not taken.
            if (bind == 1 && type == 2 && shndx != 0) info.entries.push_back(str(s.link, nameIndex));
        }
    }
    // Sorted so the stack table lists each object's entry points alphabetically.
    std::sort(info.entries.begin(), info.entries.end());
    return info;
}

// ---- frames from the compiler's call-graph files --------------------------------------------

struct Frame {
    // Bytes the compiler reports for one function's frame.
    uint64_t bytes = 0;
    bool dynamic = false;  // run-time sized (alloca, VLA) and not bounded
};

// Function name (file prefix of a local function removed) -> frame; the largest for a name that
// two files use for different local functions.
std::map<std::string, Frame> readCallGraphs(const fs::path& root)
{
    std::map<std::string, Frame> frames;
    // Matches a node line of a .ci file: group 1 is the title, group 2 the label.
    const std::regex node(R"re(node: \{ title: "([^"]*)" label: "([^"]*)")re");
    // The label holds a literal backslash-n before the frame figure, e.g. \n24 bytes (static) or
    // \n32 bytes (dynamic,bounded); group 1 is the byte count, group 2 the qualifiers.
    const std::regex usage(R"re(\\n(\d+) bytes \(([a-z,]+)\))re");
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".ci") continue;
        ++files;
        std::istringstream lines(readFile(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            std::smatch m, u;
            if (!std::regex_search(line, m, node)) continue;
            const std::string label = m[2];
            if (!std::regex_search(label, u, usage)) continue;  // a declaration only
            std::string title = m[1];
            // Keeps what follows the last colon, so a title "src/a.c:helper" becomes "helper", the
            // form frame() looks up by symbol name.
            const size_t colon = title.rfind(':');
            if (colon != std::string::npos) title = title.substr(colon + 1);
            // A frame counts as run-time sized only when the qualifiers say dynamic without
            // bounded; "dynamic,bounded" keeps its figure as a fixed bound.
            Frame f{std::stoull(u[1]), u[2].str().find("dynamic") != std::string::npos &&
                                           u[2].str().find("bounded") == std::string::npos};
            // Merging takes the larger byte count and keeps dynamic once any file reported it,
            // e.g. 16 and 40 bytes under one name give 40.
            Frame& known = frames[title];
            known.bytes = std::max(known.bytes, f.bytes);
            known.dynamic = known.dynamic || f.dynamic;
        }
    }
    // A directory without .ci files would leave every frame to the disassembly estimate, so it
    // ends the run.
    if (files == 0) fail("no call-graph files (.ci) under " + root.string());
    return frames;
}

// ---- calls and library frames from the disassembly --------------------------------------------

struct Function {
    std::string name;
    // Address from the symbol header; the function is taken to run until the next higher start.
    uint64_t start = 0;
    uint64_t frame = 0;        // from its prologue (library functions)
    // Set by a subtraction from sp without an immediate.
    bool dynamicFrame = false;
    bool indirect = false;     // calls or jumps through a register
    std::set<uint64_t> callTargets;  // addresses called or tail-called
};

// Counts the registers of an objdump list, expanding ranges: "{r4, r5, lr}" gives 3, "{d8-d15}"
// gives 15 - 8 + 1 = 8; a string without both braces gives 0.
uint64_t registerCount(const std::string& list)
{
    // "{r4, r5, lr}" or "{d8-d15}" or "{s16-s31}"
    const size_t open = list.find('{'), close = list.find('}');
    if (open == std::string::npos || close == std::string::npos) return 0;
    std::istringstream items(list.substr(open + 1, close - open - 1));
    uint64_t count = 0;
    for (std::string item; std::getline(items, item, ',');) {
        item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
        const size_t dash = item.find('-');
        // A range is recognised by a dash and a digit after the register letter; the numbers after
        // the letter on each side of the dash bound it.
        if (dash != std::string::npos && item.size() > dash + 1 && std::isdigit((unsigned char)item[1]))
            count += std::stoul(item.substr(dash + 2)) - std::stoul(item.substr(1, dash - 1)) + 1;
        else if (!item.empty())
            ++count;
    }
    return count;
}

// Splits objdump -d output into functions at each symbol header and, from each function's
// instructions, adds up the bytes it pushes or subtracts from sp and collects its branch targets.
// The frame sums every matching instruction in the function, not only the first ones.
std::vector<Function> readDisassembly(const std::string& text)
{
    std::vector<Function> functions;
    // A line such as "080001a4 <memcpy>:" starts a function; the name is everything between the
    // angle brackets.
    const std::regex header(R"(^([0-9a-f]+) <(.+)>:$)");
    // Address, mnemonic and the rest of the line as operands; lines before the first header are
    // skipped.
    const std::regex instruction(R"(^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$)");
    // A direct branch operand begins with the hex target followed by " <"; a register operand does
    // not match.
    const std::regex target(R"(^([0-9a-f]+) <)");
    const std::regex immediate(R"(#(\d+))");
    const std::regex preIndexed(R"(\[sp, #-(\d+)\]!)");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, header)) {
            functions.push_back({m[2], std::stoull(m[1], nullptr, 16), 0, false, false, {}});
            continue;
        }
        if (functions.empty() || !std::regex_match(line, m, instruction)) continue;
        Function& f = functions.back();
        const std::string op = m[2], args = m[3];
        std::smatch t;
        // Each pushed core register takes 4 bytes: push {r4, r5, r6, lr} adds 16.
        if (op == "push" || op == "push.w" || (op.rfind("stmdb", 0) == 0 && args.rfind("sp!", 0) == 0)) {
            f.frame += 4 * registerCount(args);
        } else if (op == "vpush" || op == "vpush.64" || op == "vpush.32" ||
                   (op.rfind("vstmdb", 0) == 0 && args.rfind("sp!", 0) == 0)) {
            // Double registers take 8 bytes and single ones 4: vpush {d8-d15} adds 64.
            f.frame += (args.find("{d") != std::string::npos ? 8 : 4) * registerCount(args);
        } else if ((op == "sub" || op == "sub.w" || op == "subw") && args.rfind("sp, ", 0) == 0) {
            if (std::regex_search(args, t, immediate))
                f.frame += std::stoull(t[1]);
            else
                f.dynamicFrame = true;  // sp minus a register
        } else if (std::regex_search(args, t, preIndexed) && op.rfind("str", 0) == 0) {
            f.frame += std::stoull(t[1]);
        } else if (op == "bl" || op == "blx") {
            if (std::regex_search(args, t, target))
                f.callTargets.insert(std::stoull(t[1], nullptr, 16));
            else
                f.indirect = true;
        } else if (op == "bx" && args.find("lr") == std::string::npos) {
            f.indirect = true;
        } else if (op[0] == 'b' && op.rfind("bic", 0) != 0 && op.rfind("bfi", 0) != 0 && op.rfind("bfc", 0) != 0 &&
                   op.rfind("bkpt", 0) != 0 && std::regex_search(args, t, target)) {
            f.callTargets.insert(std::stoull(t[1], nullptr, 16));  // a branch; kept when it leaves f
        }
    }
    // Sorted by address so the next entry's start marks where each function ends.
    std::sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) { return a.start < b.start; });
    // Branches inside the function are no calls.
    for (size_t i = 0; i < functions.size(); ++i) {
        // The last function has no next start and reaches the top of the address space.
        const uint64_t end = i + 1 < functions.size() ? functions[i + 1].start : UINT64_MAX;
        // With a function at 0x100 and the next at 0x140, a branch to 0x120 is dropped and one to
        // 0x200 stays as a call or tail call.
        std::set<uint64_t> outside;
        for (uint64_t a : functions[i].callTargets)
            if (a < functions[i].start || a >= end) outside.insert(a);
        functions[i].callTargets = outside;
    }
    return functions;
}

// A C++ name without its parameter list ("(anonymous namespace)::carlson_sweep"); others as they are.
std::string readable(const std::string& symbol)
{
    const size_t dot = symbol.find('.');  // clones: name.part.0, name.isra.0
    const std::string base = symbol.substr(0, dot), suffix = dot == std::string::npos ? "" : symbol.substr(dot);
    int status = 0;
    // __cxa_demangle allocates the result with malloc, hence the free below; a non-zero status, as
    // for plain C names, returns the symbol whole.
    char* demangled = abi::__cxa_demangle(base.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !demangled) return symbol;
    std::string name = demangled;
    std::free(demangled);
    // Scans from the end to the parenthesis that opens the trailing parameter list and cuts there,
    // so "ns::f(int (*)(char))" becomes "ns::f" while an earlier "(anonymous namespace)" stays.
    int depth = 0;
    for (size_t k = name.size(); k-- > 0;) {
        if (name[k] == ')') ++depth;
        if (name[k] == '(' && --depth == 0) {
            name.erase(k);
            break;
        }
    }
    // The clone suffix goes back on so a clone stays apart from its parent in the path.
    return name + suffix;
}

// ---- deepest stack ---------------------------------------------------------------------------

struct Depth {
    // Deepest stack of this function and everything below it.
    uint64_t bytes = 0;
    std::string unbounded;  // why, when it cannot be bounded
    // One "name bytes" step per function, from this one down the deepest chain.
    std::vector<std::string> path;
};

// Computes, per function of the probe image, the deepest stack over all call paths by a
// depth-first walk of the branch targets, memoised by function index. Frames come from the
// compiler's figures when the symbol name is known to them and from the disassembly otherwise.
class StackGraph {
public:
    // byStart_ resolves branch targets, a later symbol at the same address replacing an earlier
    // one; byName_ is a multimap because local functions of several files can share a name.
    StackGraph(std::vector<Function> functions, std::map<std::string, Frame> compiled)
        : functions_(std::move(functions)), compiled_(std::move(compiled))
    {
        for (size_t i = 0; i < functions_.size(); ++i) {
            byStart_[functions_[i].start] = i;
            byName_.emplace(functions_[i].name, i);
        }
    }

    // Looks an entry up by symbol name; nullopt when the probe image has no such symbol.
    std::optional<Depth> entry(const std::string& name)
    {
        const auto it = byName_.find(name);
        if (it == byName_.end()) return std::nullopt;
        return depth(it->second);
    }

    // Frame of function i and where it came from.
    Frame frame(size_t i, bool* fromCompiler) const
    {
        const Function& f = functions_[i];
        const auto c = compiled_.find(f.name);
        *fromCompiler = c != compiled_.end();
        if (*fromCompiler) return c->second;
        return Frame{f.frame, f.dynamicFrame};
    }

private:
    // Returns the deepest callee depth plus the own frame; the first reason a bound is missing is
    // carried up while the bytes stay the deepest bounded part.
    Depth depth(size_t i)
    {
        // A memoised result serves every later caller, so each function is walked once.
        const auto memo = memo_.find(i);
        if (memo != memo_.end()) return memo->second;
        const Function& f = functions_[i];
        // Reaching a function already on the current chain is recursion: it adds no bytes and
        // reports the reason instead of looping.
        if (onPath_.count(i)) return Depth{0, "recursion through " + readable(f.name), {}};
        bool fromCompiler = false;
        const Frame own = frame(i, &fromCompiler);
        Depth best;
        if (own.dynamic) best.unbounded = "frame of run-time size in " + readable(f.name);
        // Set after the frame check, so in one function an indirect call replaces the
        // run-time-frame reason.
        if (f.indirect) best.unbounded = "indirect call in " + readable(f.name);
        onPath_.insert(i);
        for (uint64_t target : f.callTargets) {
            // A branch into the middle of another function (the shared tails of the run-time
            // helpers) counts as a call of that whole function.
            auto callee = byStart_.upper_bound(target);
            // upper_bound and one step back give the function with the greatest start not above
            // the target; a target below the lowest start has none.
            if (callee == byStart_.begin()) {
                best.unbounded = "branch outside every function from " + f.name;
                continue;
            }
            --callee;
            // A branch back into the function itself adds nothing.
            if (callee->second == i) continue;
            const Depth d = depth(callee->second);
            // A callee's reason is taken only while none is recorded yet.
            if (!d.unbounded.empty() && best.unbounded.empty()) best.unbounded = d.unbounded;
            // The first callee always sets the path; later only strictly deeper ones replace it,
            // so of equally deep callees the lowest target address wins.
            if (d.bytes > best.bytes || best.path.empty()) {
                if (d.bytes >= best.bytes) {
                    best.bytes = d.bytes;
                    best.path = d.path;
                }
            }
        }
        // Leaving the chain here keeps a later sibling call to this function from reading as
        // recursion.
        onPath_.erase(i);
        // A 16-byte frame whose callees reach 40 and 24 bytes gives 56, the path continuing along
        // the 40-byte callee.
        best.bytes += own.bytes;
        best.path.insert(best.path.begin(),
                         readable(f.name) + " " + std::to_string(own.bytes) + (fromCompiler ? "" : "*"));
        memo_[i] = best;
        return best;
    }

    std::vector<Function> functions_;
    std::map<std::string, Frame> compiled_;
    std::map<uint64_t, size_t> byStart_;
    std::multimap<std::string, size_t> byName_;
    std::map<size_t, Depth> memo_;
    std::set<size_t> onPath_;
};

// Runs the command through the shell and returns all its standard output; a failed start or a
// non-zero exit status ends the run.
std::string runCommand(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p) fail("cannot run " + command);
    std::string out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (pclose(p) != 0) fail("failed: " + command);
    return out;
}

// Wraps the string in single quotes for the shell, each embedded quote becoming '\'', so a'b turns
// into 'a'\''b'.
std::string shellQuoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> opt;
    // Arguments are read as name-value pairs; a trailing unpaired argument is ignored and a
    // repeated name keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
    for (const char* required : {"--modules", "--callgraphs", "--probe", "--objdump", "--output"})
        if (!opt.count(required)) fail(std::string("missing ") + required);

    std::vector<ObjectInfo> objects;
    const fs::path modules = opt["--modules"];
    std::vector<fs::path> paths;
    // Objects directly in --modules and in its outside subfolder; either folder may be absent, but
    // together they must hold at least one .o.
    for (const fs::path& dir : {modules, modules / "outside"})
        if (fs::is_directory(dir))
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_regular_file() && e.path().extension() == ".o") paths.push_back(e.path());
    // Sorting makes the row order independent of the directory listing.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
        // Objects from the subfolder get an outside/ prefix, so outside/x.o is named "outside/x".
        const std::string name = p.parent_path() == modules ? p.stem().string() : "outside/" + p.stem().string();
        objects.push_back(readObject(p, name));
    }
    if (objects.empty()) fail("no module objects in " + modules.string());

    // Both paths are quoted so spaces and quotes in them survive the shell.
    StackGraph graph(readDisassembly(runCommand(shellQuoted(opt["--objdump"]) + " -d --no-show-raw-insn " +
                                                shellQuoted(opt["--probe"]))),
                     readCallGraphs(opt["--callgraphs"]));

    std::ostringstream md;
    md << "# Cortex-M4F modules: size and stack\n\n"
       << "Generated by the build (cmake/module-table) from the objects in this folder. Sizes in bytes of the\n"
       << "allocated sections of each object, summed by kind; `other` is the rest (the unwind index).\n\n"
       << "| module | .text | .rodata | .data | .bss | other |\n|---|---:|---:|---:|---:|---:|\n";
    for (const ObjectInfo& o : objects)
        md << "| " << o.name << " | " << o.sizes.text << " | " << o.sizes.rodata << " | " << o.sizes.data << " | "
           << o.sizes.bss << " | " << o.sizes.other << " |\n";
    md << "\nDeepest stack use of each exported entry point in bytes: its frame and the deepest chain of\n"
       << "calls below it, into the other modules, the outside layer, the C library and the compiler's\n"
       << "run-time helpers. Frames are the compiler's (-fcallgraph-info=su, as -fstack-usage) for our\n"
       << "functions; a `*` marks a library frame read from its prologue in the disassembly. An entry\n"
       << "whose depth has no bound (recursion, an indirect call, a frame of run-time size) says so.\n\n"
       << "| module | entry point | stack | deepest path (function frame) |\n|---|---|---:|---|\n";
    for (const ObjectInfo& o : objects)
        for (const std::string& e : o.entries) {
            const std::optional<Depth> d = graph.entry(e);
            // Every exported function must be in the probe image; a missing one ends the run
            // before any output.
            if (!d) fail(e + " of " + o.name + " is not in the probe image");
            std::string path;
            // Steps are joined with " > ", e.g. "f 16 > g 24*".
            for (const std::string& step : d->path) path += (path.empty() ? "" : " > ") + step;
            // An unbounded entry still shows the deepest bytes found, as a lower limit.
            md << "| " << o.name << " | " << e << " | "
               << (d->unbounded.empty() ? std::to_string(d->bytes)
                                        : "unbounded (" + d->unbounded + "; at least " + std::to_string(d->bytes) + ")")
               << " | " << path
               << " |\n";
        }
    std::ofstream out(opt["--output"]);
    out << md.str();
    // The table is written in one piece at the end, and a failed write ends the run.
    if (!out.flush()) fail("cannot write " + opt["--output"]);
    return 0;
}
