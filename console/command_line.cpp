/*
 * Splits and runs command lines. executeCommandLine cuts a line at ";" and passes each piece to
 * the command set, which parts keyword from arguments with splitCommandLine (splitWords then
 * joinWords). readCommandLineChunk supplies the lines with a length cap.
 */
#include "console/command_line.h"

#include "console/command_set.h"

#include <Poco/StringTokenizer.h>

#include <cstdio>
#include <exception>
#include <istream>

std::vector<std::string> splitWords(const std::string& text) {
    Poco::StringTokenizer tokens(text, " \t",
                                 Poco::StringTokenizer::TOK_TRIM |
                                     Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

std::string joinWords(const std::vector<std::string>& words, std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < words.size(); ++i) {
        // Example: {"log","on","a"} with first 1 gives "on a"; with first at or past the end it
        // gives an empty string.
        if (i > first) joined += ' ';
        joined += words[i];
    }
    return joined;
}

bool splitCommandLine(const std::string& line, std::string& name, std::string& args) {
    std::vector<std::string> words = splitWords(line);
    if (words.empty()) {
        name.clear();
        args.clear();
        return false;
    }
    name = words[0];
    args = joinWords(words, 1);
    return true;
}

void executeCommandLine(const std::string& line, CommandSet& set) {
    // Pieces are trimmed and empty ones dropped, so "a;;b" runs a, then b.
    Poco::StringTokenizer pieces(line, ";",
                                 Poco::StringTokenizer::TOK_TRIM |
                                     Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& piece : pieces) {
        try {
            switch (set.execute(piece)) {
            case -1:
                std::fprintf(stderr, "Undefined command: \"%s\". Try \"help\".\n", piece.c_str());
                break;
            case -2:
                std::fprintf(stderr, "Wrong command argument. Try \"help\".\n");
                break;
            default:
                break;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Caught exception '%s' after executing command '%s'\n", e.what(),
                         piece.c_str());
        } catch (...) {
            std::fprintf(stderr, "Caught undefined exception after executing command '%s'\n",
                         piece.c_str());
        }
    }
}

bool readCommandLineChunk(std::istream& in, std::string& chunk) {
    chunk.clear();
    char c;
    // The size is checked before each read, so a chunk never exceeds kMaxCommandLineLength and the
    // rest of a long line stays in the stream: 1500 characters arrive as 1023, then the other 477
    // with the line end.
    while (chunk.size() < kMaxCommandLineLength && in.get(c)) {
        chunk += c;
        if (c == '\n') break;
    }
    // A last line without a line end still counts; only a read that gets nothing ends input.
    return !chunk.empty();
}
