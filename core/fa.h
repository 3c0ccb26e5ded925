#ifndef ZELVRA_CORE_FA_H
#define ZELVRA_CORE_FA_H

#include <list>
#include <string>

// A sequence line keeps only its leading run of letters. What the first
// record's lines lost beyond trailing blanks and a carriage return (a gap
// sign, a blank inside the sequence, digits) is worth a warning: the molecule
// read is then shorter than the one the user meant. So is an annotation line
// that holds sequence letters, such as a sequence line indented by a blank.
struct DroppedText {
    std::string record;      // the record's name
    std::string text;        // the first dropped text, trailing blanks removed; empty for none
    std::string annotation;  // the first annotation line holding letters other than
                             // x, l and e, trailing blanks removed; empty for none
};

// The one warning line for dropped text (no line break): the record and the
// start of the dropped text, control bytes written as \xNN.
std::string dropped_warning(const DroppedText& dropped);

// The one warning line for an annotation line that holds letters (no line
// break): the record and the start of that line, control bytes as \xNN.
std::string annotation_warning(const DroppedText& dropped);

// One record of a FASTA file: name, sequence and structure annotation.
class Fasta {
public:
    Fasta(const std::string& name, const std::string& seq, const std::string& str);
    Fasta(const Fasta& other) = default;
    ~Fasta() = default;

    const std::string& name() const { return name_; }
    std::string& seq() { return seq_; }

    // Appends every record of the file at path to the list, in file order;
    // returns the list's size. A file that cannot be read, or whose reading
    // fails part way, appends nothing; a lack of memory while reading throws
    // std::bad_alloc. A byte-order mark at the start of the file is skipped.
    // When `dropped` is given, it receives what the lines of the file's first
    // record lost from the sequence (see DroppedText).
    static unsigned int load(std::list<Fasta>& list, const char* path,
                             struct DroppedText* dropped = nullptr);

private:
    std::string name_;
    std::string seq_;
    std::string str_;
};

#endif
