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

// The part of a line from `start`, without trailing blanks and carriage
// return: empty when nothing of meaning is left.
std::string trimmed_from(const std::string& line, std::size_t start) {
    std::size_t end = line.size();
    while (end > start && is_trailing_blank(line[end - 1])) --end;
    return line.substr(start, end - start);
}

// No annotation uses a letter other than x, l and e: an annotation line that
// holds one was most likely meant as sequence.
bool holds_sequence_letters(const std::string& line) {
    for (const char c : line) {
        if (std::isalpha(static_cast<unsigned char>(c)) && c != 'x' && c != 'l' && c != 'e') return true;
    }
    return false;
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

// The start of a warning about the first record.
std::string record_warning(const std::string& record) {
    return "zelvra: warning: record " + quoted(record, 60) + " has ";
}

// Appends the records read from `in` to `records`, in file order; `seen`
// receives what the first record's lines lost from the sequence.
void read_records(std::istream& in, std::list<Fasta>& records, DroppedText& seen) {
    std::string name, seq, str, line;
    int named = 0;  // named headers so far: 1 while the first record is read
    bool first_line = true;

    // The annotation is not used anywhere, so a record whose annotation length
    // disagrees with its sequence is kept as it is rather than rejected.
    auto flush = [&]() {
        if (!name.empty()) records.emplace_back(name, seq, str);
    };

    while (std::getline(in, line)) {
        if (first_line && line.compare(0, 3, BYTE_ORDER_MARK) == 0) line.erase(0, 3);
        first_line = false;
        // An empty line adds nothing. A line that starts with a NUL byte is
        // not empty: it is a sequence line whose text is all dropped.
        if (line.empty()) continue;
        const char first = line[0];
        const bool watched = named == 1 && !name.empty();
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
            if (watched && seen.annotation.empty() && holds_sequence_letters(line)) {
                seen.record = name;
                seen.annotation = trimmed_from(line, 0);
            }
        } else {
            std::size_t end = 0;
            while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
            seq.append(line, 0, end);
            if (watched && seen.text.empty()) {
                seen.record = name;
                seen.text = trimmed_from(line, end);
            }
        }
    }
    flush();
}

}  // namespace

std::string dropped_warning(const DroppedText& dropped) {
    return record_warning(dropped.record) + "a sequence line that goes on with " +
           quoted(dropped.text, 20) +
           "; the rest of that line is dropped, and the lines after it are still added to the "
           "sequence";
}

std::string annotation_warning(const DroppedText& dropped) {
    return record_warning(dropped.record) +
           "a line read as structure annotation, not as sequence, though it holds letters: " +
           quoted(dropped.annotation, 20);
}

Fasta::Fasta(const std::string& name, const std::string& seq, const std::string& str)
    : name_(name), seq_(seq), str_(str) {}

unsigned int Fasta::load(std::list<Fasta>& list, const char* path, DroppedText* dropped) {
    std::ifstream in(path);
    // getline turns any failure inside it, a lack of memory included, into
    // badbit, and the loop would end as if at the end of the file. With badbit
    // among the exceptions it throws what it caught instead.
    in.exceptions(std::ios::badbit);
    std::list<Fasta> records;
    DroppedText seen;
    try {
        read_records(in, records, seen);
    } catch (const std::ios_base::failure&) {
        // An I/O error, or a directory: what was read is not the whole file.
        return static_cast<unsigned int>(list.size());
    }
    list.splice(list.end(), records);
    if (dropped) *dropped = seen;
    return static_cast<unsigned int>(list.size());
}
