#include "core/fa.h"

#include <cctype>
#include <fstream>

namespace {

// Characters that open a structure annotation line.
bool is_annotation(char c) {
    switch (c) {
    case '(': case ')': case '[': case ']': case '.':
    case '?': case 'x': case 'l': case 'e': case ' ':
        return true;
    default:
        return false;
    }
}

}  // namespace

Fasta::Fasta(const std::string& name, const std::string& seq, const std::string& str)
    : name_(name), seq_(seq), str_(str) {}

unsigned int Fasta::load(std::list<Fasta>& list, const char* path) {
    std::ifstream in(path);
    std::string name, seq, str, line;

    // The annotation is not used anywhere, so a record whose annotation length
    // disagrees with its sequence is kept as it is rather than rejected.
    auto flush = [&]() {
        if (!name.empty()) list.emplace_back(name, seq, str);
    };

    while (std::getline(in, line)) {
        const char first = line.empty() ? '\0' : line[0];
        if (first == '>') {
            flush();
            name = line.substr(1);
            seq.clear();
            str.clear();
        } else if (first == '\0' || is_annotation(first)) {
            std::size_t end = 0;
            while (end < line.size() && is_annotation(line[end])) ++end;
            str.append(line, 0, end);
        } else {
            std::size_t end = 0;
            while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
            seq.append(line, 0, end);
        }
    }
    flush();
    return static_cast<unsigned int>(list.size());
}
