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
    // mkstemp overwrites the trailing XXXXXX in place, so name holds the created path.
    char name[] = "/tmp/zelvra_fasta_XXXXXX";
    const int fd = mkstemp(name);
    // The descriptor is closed and the file reopened by name in binary mode, so CR and NUL bytes
    // are written exactly as given.
    close(fd);
    std::ofstream(name, std::ios::binary) << text;
    return name;
}

// Returns the loaded (name, sequence) pairs in list order. The file is unlinked before any check
// runs, and count receives Fasta::load's return value when given.
Records load(const std::string& text, unsigned int* count = nullptr, DroppedText* dropped = nullptr) {
    const std::string path = write_temp(text);
    std::list<Fasta> list;
    const unsigned int n = Fasta::load(list, path.c_str(), dropped);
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
    std::string dropped = "";     // what the first record's sequence lines lost
    std::string annotation = "";  // its first annotation line that holds letters
};

TEST(FastaLoad, TableOfInputs) {
    const std::vector<Case> cases = {
        {"two records in file order", ">a\nACGU\n>b\nGGCC\nAA\n", {{"a", "ACGU"}, {"b", "GGCCAA"}}},
        {"no newline at the end", ">a\nAC", {{"a", "AC"}}},
        {"name keeps blanks, even a leading one", ">  x y \nAC\n", {{"  x y ", "AC"}}},
        {"CR line ends: name keeps its CR, sequence loses it",
         ">a b\r\nAC\r\nGU\r\n((..\r\n", {{"a b\r", "ACGU"}}},
        {"letters before a blank or digit only", ">a\nAC GU\nCC1GG\nU-A\n", {{"a", "ACCCU"}}, " GU"},
        {"line starting with a digit adds nothing", ">a\n1 ACGU\nGG\n", {{"a", "GG"}}, "1 ACGU"},
        {"lower case kept as read", ">a\nacGu\n", {{"a", "acGu"}}},
        {"annotation lines never reach the sequence",
         ">a\nGGAAACC\n((...))\n[]..?\nxle\n AAAA\n.CCC\n(>b\n", {{"a", "GGAAACC"}}, "", " AAAA"},
        {"a sequence line led by a blank is annotation, noted without its CR",
         ">cont\r\nCGCCGACGUGGCU\r\n GUAUAAUACGUC \r\n", {{"cont\r", "CGCCGACGUGGCU"}}, "",
         " GUAUAAUACGUC"},
        {"brackets, dots, x, l and e are no letters to note",
         ">a\nGGAAACC\n((...))\nxxlle..\n[]..?\n", {{"a", "GGAAACC"}}},
        {"only the first annotation line with letters is noted",
         ">a\nGG\n..xle\n.G\n AC\n", {{"a", "GG"}}, "", ".G"},
        {"a gap and an annotation line with letters, both noted",
         ">a\nG-G\n C\n", {{"a", "G"}}, "-G", " C"},
        {"empty lines add nothing", ">a\n\nAC\n\n\nGU\n\n", {{"a", "ACGU"}}},
        {"header without sequence lines", ">a\n>b\nAC\n", {{"a", ""}, {"b", "AC"}}},
        {"lines before the first header are dropped", "UUUU\n((((\n>a\nGG\n", {{"a", "GG"}}},
        {"a '>' alone drops its record", ">\nACGU\n>b\nGG\n", {{"b", "GG"}}},
        {"annotation longer than sequence does not abort",
         ">a\nACGU\n((((((\n>b\nGG\n", {{"a", "ACGU"}, {"b", "GG"}}},
        {"no header line", "ACGU\nGGCC\n", {}},
        {"only '>' headers", ">\nACGU\n>\n", {}},
        {"empty file", "", {}},
        {"a byte-order mark before the first header", "\xEF\xBB\xBF>a\nAC\n", {{"a", "AC"}}},
        {"trailing blanks and CR are no loss", ">a\nAC \t\r\nGU  \n", {{"a", "ACGU"}}},
        {"a gap inside the sequence", ">a\nGG-CC \r\n", {{"a", "GG"}}, "-CC"},
        {"a NUL byte", std::string(">a\nGG\0CC\n", 9), {{"a", "GG"}}, std::string("\0CC", 3)},
        {"a line starting with a NUL byte is a sequence line",
         std::string(">a\nGGGG\n\0AAACCCC\n", 17), {{"a", "GGGG"}}, std::string("\0AAACCCC", 8)},
        {"a lone NUL byte is dropped text too", std::string(">a\nGG\n\0\nCC\n", 11),
         {{"a", "GGCC"}}, std::string("\0", 1)},
        {"only the first record is watched", ">a\nAC\n>b\nG-G\n C\n", {{"a", "AC"}, {"b", "G"}}},
        {"a nameless record is not the first", ">\nG-G\n C\n>a\nAC\n", {{"a", "AC"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at 99 rather than 0 means an empty result must really come back as a count of
        // 0.
        unsigned int count = 99;
        DroppedText dropped;
        const Records got = load(c.text, &count, &dropped);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(count, c.expected.size());
        EXPECT_EQ(dropped.text, c.dropped);
        EXPECT_EQ(dropped.annotation, c.annotation);
        // The record name is checked only when something was noted, and it must match the first
        // expected record.
        if (!c.dropped.empty() || !c.annotation.empty()) {
            EXPECT_EQ(dropped.record, c.expected.front().first);
        }
    }
}

TEST(FastaLoad, DroppedTextWarningShowsControlBytes) {
    // Control bytes print as \x plus two lowercase hex digits, so the CR in the name shows as \x0d
    // and the NUL as \x00.
    EXPECT_EQ(dropped_warning({"gap\r", std::string("\0-A", 3), ""}),
              "zelvra: warning: record \"gap\\x0d\" has a sequence line that goes on with "
              "\"\\x00-A\"; the rest of that line is dropped, and the lines after it are still "
              "added to the sequence");
}

TEST(FastaLoad, AnnotationWarningQuotesTheStartOfTheLine) {
    // The quote keeps the first 20 bytes of the line (a space, twelve letters, the \x01 byte and
    // six Gs) and then an ellipsis; an escaped byte counts as one.
    EXPECT_EQ(annotation_warning({"cont\r", "", " GUAUAAUACGUC\x01GGGGGGGGGG"}),
              "zelvra: warning: record \"cont\\x0d\" has a line read as structure annotation, "
              "not as sequence, though it holds letters: \" GUAUAAUACGUC\\x01GGGGGG\"...");
}

TEST(FastaLoad, CountIncludesRecordsAlreadyInTheList) {
    const std::string path = write_temp(">a\nAC\n>b\nGU\n");
    std::list<Fasta> list{Fasta("old", "GG", "")};
    // The return value is the list's size after loading (one old record plus two new ones), and
    // new records go after the old.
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
        // A missing file and a directory both leave the list unchanged, and the call still returns
        // its size.
        EXPECT_EQ(Fasta::load(list, path), 1u);
        EXPECT_EQ(list.size(), 1u);
    }
}

TEST(FastaRecord, CopiesAreIndependent) {
    Fasta a("n", "ACGU", "....");
    Fasta b(a);
    // seq() gives a modifiable string and each copy owns its own, so appending to b leaves a
    // untouched.
    b.seq() += "GG";
    EXPECT_EQ(a.seq(), "ACGU");
    EXPECT_EQ(b.seq(), "ACGUGG");
    EXPECT_EQ(b.name(), "n");
}

}  // namespace
