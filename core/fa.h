#ifndef ZELVRA_CORE_FA_H
#define ZELVRA_CORE_FA_H

#include <list>
#include <string>

// One record of a FASTA file: name, sequence and structure annotation.
class Fasta {
public:
    Fasta(const std::string& name, const std::string& seq, const std::string& str);
    Fasta(const Fasta& other) = default;
    ~Fasta() = default;

    const std::string& name() const { return name_; }
    std::string& seq() { return seq_; }

    // Appends every record of the file at path to the list, in file order;
    // returns the list's size. A file that cannot be read appends nothing.
    static unsigned int load(std::list<Fasta>& list, const char* path);

private:
    std::string name_;
    std::string seq_;
    std::string str_;
};

#endif
