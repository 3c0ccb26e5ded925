#include "core/fa.h"

#include <cctype>
#include <cstdio>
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

bool is_trailing_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The part of a sequence line after its letters, without trailing blanks and
// carriage return: empty when nothing of meaning was dropped.
std::string dropped_part(const std::string& line, std::size_t letters_end) {
    std::size_t end = line.size();
    while (end > letters_end && is_trailing_blank(line[end - 1])) --end;
    return line.substr(letters_end, end - letters_end);
}

// At most `limit` bytes of s, quoted, control bytes as \xNN.
std::string quoted(const std::string& s, std::size_t limit) {
    std::string out = "\"";
    for (std::size_t k = 0; k < s.size() && k < limit; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += s[k];
        }
    }
    out += s.size() > limit ? "\"..." : "\"";
    return out;
}

const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

}  // namespace

std::string dropped_warning(const DroppedText& dropped) {
    return "zelvra: warning: record " + quoted(dropped.record, 60) + " has a sequence line that " +
           "goes on with " + quoted(dropped.text, 20) +
           "; only the letters before it are read";
}

Fasta::Fasta(const std::string& name, const std::string& seq, const std::string& str)
    : name_(name), seq_(seq), str_(str) {}

unsigned int Fasta::load(std::list<Fasta>& list, const char* path, DroppedText* dropped) {
    std::ifstream in(path);
    std::string name, seq, str, line;
    int named = 0;  // named headers so far: 1 while the first record is read
    bool first_line = true;

    // The annotation is not used anywhere, so a record whose annotation length
    // disagrees with its sequence is kept as it is rather than rejected.
    auto flush = [&]() {
        if (!name.empty()) list.emplace_back(name, seq, str);
    };

    while (std::getline(in, line)) {
        if (first_line && line.compare(0, 3, BYTE_ORDER_MARK) == 0) line.erase(0, 3);
        first_line = false;
        // An empty line adds nothing. A line that starts with a NUL byte is
        // not empty: it is a sequence line whose text is all dropped.
        if (line.empty()) continue;
        const char first = line[0];
        if (first == '>') {
            flush();
            name = line.substr(1);
            if (!name.empty()) ++named;
            seq.clear();
            str.clear();
        } else if (is_annotation(first)) {
            std::size_t end = 0;
            while (end < line.size() && is_annotation(line[end])) ++end;
            str.append(line, 0, end);
        } else {
            std::size_t end = 0;
            while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
            seq.append(line, 0, end);
            if (dropped && named == 1 && !name.empty() && dropped->text.empty()) {
                dropped->record = name;
                dropped->text = dropped_part(line, end);
            }
        }
    }
    flush();
    return static_cast<unsigned int>(list.size());
}
