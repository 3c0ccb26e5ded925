// The FASTA reader on small inputs: line classes, runs of letters, record
// boundaries and files that yield nothing.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/fa.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;  // (name, sequence)

// Writes `text` to a fresh temporary file and returns its path.
std::string write_temp(const std::string& text) {
    char name[] = "/tmp/zelvra_fasta_XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    std::ofstream(name, std::ios::binary) << text;
    return name;
}

Records load(const std::string& text, unsigned int* count = nullptr) {
    const std::string path = write_temp(text);
    std::list<Fasta> list;
    const unsigned int n = Fasta::load(list, path.c_str());
    unlink(path.c_str());
    if (count) *count = n;
    Records out;
    for (Fasta& f : list) out.emplace_back(f.name(), f.seq());
    return out;
}

struct Case {
    const char* what;
    std::string text;
    Records expected;
};

TEST(FastaLoad, TableOfInputs) {
    const std::vector<Case> cases = {
        {"two records in file order", ">a\nACGU\n>b\nGGCC\nAA\n", {{"a", "ACGU"}, {"b", "GGCCAA"}}},
        {"no newline at the end", ">a\nAC", {{"a", "AC"}}},
        {"name keeps blanks, even a leading one", ">  x y \nAC\n", {{"  x y ", "AC"}}},
        {"CR line ends: name keeps its CR, sequence loses it",
         ">a b\r\nAC\r\nGU\r\n((..\r\n", {{"a b\r", "ACGU"}}},
        {"letters before a blank or digit only", ">a\nAC GU\nCC1GG\nU-A\n", {{"a", "ACCCU"}}},
        {"line starting with a digit adds nothing", ">a\n1 ACGU\nGG\n", {{"a", "GG"}}},
        {"lower case kept as read", ">a\nacGu\n", {{"a", "acGu"}}},
        {"annotation lines never reach the sequence",
         ">a\nGGAAACC\n((...))\n[]..?\nxle\n AAAA\n.CCC\n(>b\n", {{"a", "GGAAACC"}}},
        {"empty lines add nothing", ">a\n\nAC\n\n\nGU\n\n", {{"a", "ACGU"}}},
        {"header without sequence lines", ">a\n>b\nAC\n", {{"a", ""}, {"b", "AC"}}},
        {"lines before the first header are dropped", "UUUU\n((((\n>a\nGG\n", {{"a", "GG"}}},
        {"a '>' alone drops its record", ">\nACGU\n>b\nGG\n", {{"b", "GG"}}},
        {"annotation longer than sequence does not abort",
         ">a\nACGU\n((((((\n>b\nGG\n", {{"a", "ACGU"}, {"b", "GG"}}},
        {"no header line", "ACGU\nGGCC\n", {}},
        {"only '>' headers", ">\nACGU\n>\n", {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned int count = 99;
        const Records got = load(c.text, &count);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(count, c.expected.size());
    }
}

TEST(FastaLoad, CountIncludesRecordsAlreadyInTheList) {
    const std::string path = write_temp(">a\nAC\n>b\nGU\n");
    std::list<Fasta> list{Fasta("old", "GG", "")};
    EXPECT_EQ(Fasta::load(list, path.c_str()), 3u);
    unlink(path.c_str());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.front().name(), "old");
    EXPECT_EQ(list.back().name(), "b");
}

TEST(FastaLoad, UnreadablePathsAppendNothing) {
    for (const char* path : {"/no/such/file.fa", "/tmp"}) {
        SCOPED_TRACE(path);
        std::list<Fasta> list{Fasta("old", "GG", "")};
        EXPECT_EQ(Fasta::load(list, path), 1u);
        EXPECT_EQ(list.size(), 1u);
    }
}

TEST(FastaRecord, CopiesAreIndependent) {
    Fasta a("n", "ACGU", "....");
    Fasta b(a);
    b.seq() += "GG";
    EXPECT_EQ(a.seq(), "ACGU");
    EXPECT_EQ(b.seq(), "ACGUGG");
    EXPECT_EQ(b.name(), "n");
}

}  // namespace
