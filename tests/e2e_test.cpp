// Whole runs of the built program on small inputs: the text layout, the JSON
// document (parsed here), the error documents and the exit statuses.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_program.h"

namespace {

// A temporary FASTA file that removes itself.
struct TempFasta {
    std::string path;
    // mkstemp creates the file and returns an open descriptor, which is closed at once; the text
    // is then written through the path.
    explicit TempFasta(const std::string& text) {
        char name[] = "/tmp/zelvra_e2e_faXXXXXX";
        close(mkstemp(name));
        path = name;
        std::ofstream(path, std::ios::binary) << text;
    }
    // Removal runs whenever the object leaves scope, also when a failed assertion returns early
    // from the test.
    ~TempFasta() { unlink(path.c_str()); }
};

// ---- a small JSON reader: objects (keys kept in order), arrays, strings ---

struct Json {
    // Only the three kinds the tests read are modelled; a default value is an empty string.
    enum Kind { String, Array, Object } kind = String;
    std::string text;                                 // String
    std::vector<Json> items;                          // Array
    std::vector<std::pair<std::string, Json>> fields; // Object, in document order

    // Linear search that returns the first field with that key. A missing key throws, and gtest
    // reports that as a test failure.
    const Json& at(const std::string& key) const {
        for (const auto& f : fields)
            if (f.first == key) return f.second;
        throw std::runtime_error("no key " + key);
    }
};

// Recursive-descent reader. s_ is a reference, so the text must outlive the reader, as it does in
// parse; pos_ only moves forward and every error reports it.
class JsonReader {
public:
    explicit JsonReader(const std::string& s) : s_(s) {}

    // Parses one value that must span the whole text.
    Json document() {
        Json v = value();
        skip();
        if (pos_ != s_.size()) fail("trailing text");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(why + " at offset " + std::to_string(pos_));
    }
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r'))
            ++pos_;
    }
    void expect(char c) {
        skip();
        if (pos_ >= s_.size() || s_[pos_] != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    bool peek(char c) {
        skip();
        return pos_ < s_.size() && s_[pos_] == c;
    }
    // Numbers, true, false and null are refused: anything other than an object, array or string
    // fails here.
    Json value() {
        skip();
        if (peek('{')) return object();
        if (peek('[')) return array();
        if (peek('"')) {
            Json v;
            v.text = string();
            return v;
        }
        fail("unexpected character");
    }
    Json object() {
        Json v;
        v.kind = Json::Object;
        expect('{');
        // An empty object closes here. Otherwise at least one key is required, so a trailing comma
        // before the brace fails inside string().
        if (peek('}')) { ++pos_; return v; }
        do {
            std::string key = string();
            expect(':');
            v.fields.emplace_back(key, value());
        } while (peek(',') && ++pos_);
        expect('}');
        return v;
    }
    Json array() {
        Json v;
        v.kind = Json::Array;
        expect('[');
        if (peek(']')) { ++pos_; return v; }
        do {
            v.items.push_back(value());
        } while (peek(',') && ++pos_);
        expect(']');
        return v;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return out;
            // JSON requires bytes below 0x20 to be escaped, so a raw tab or carriage return in the
            // output is reported.
            if (c < 0x20) fail("raw control character in string");
            if (c != '\\') { out += static_cast<char>(c); continue; }
            if (pos_ >= s_.size()) fail("unterminated escape");
            const char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (pos_ + 4 > s_.size()) fail("short \\u escape");
                const unsigned long cp = std::stoul(s_.substr(pos_, 4), nullptr, 16);
                pos_ += 4;
                if (cp >= 0x80) fail("only ASCII \\u escapes expected");
                out += static_cast<char>(cp);
                break;
            }
            default: fail("bad escape");
            }
        }
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

Json parse(const std::string& s) { return JsonReader(s).document(); }

// ---- fixtures and expectations --------------------------------------------

const std::string kHeader = "Structure \t Free energy score \t Expected accuracy score\n";
const std::string kPkb = "examples/PKB103.fa";
const std::string kPkbSeq = "CGCCGACGUGGCUGUAUAAUACGUC";

// Splits the document at its time value: (everything before, time text, rest).
struct Timed {
    std::string before, time, after;
};
// rfind takes the last time key. before ends with the opening quote and after starts with the
// closing one: "time": "0.01"} yields time 0.01 and after "}. Without the key the whole document
// goes into before.
Timed split_time(const std::string& doc) {
    const std::string key = "\"time\": \"";
    const std::size_t at = doc.rfind(key);
    if (at == std::string::npos) return {doc, "", ""};
    const std::size_t from = at + key.size();
    const std::size_t to = doc.find('"', from);
    return {doc.substr(0, from), doc.substr(from, to - from), doc.substr(to)};
}

// The processor time as the stream writes a float: up to six significant digits.
void expect_time_text(const std::string& t) {
    // Texts that pass include 0, 0.015625 and 1e-05.
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d+(\.\d+)?(e-\d\d)?)"))) << t;
    EXPECT_GE(std::stod(t), 0.0);
}

// One text line of a structure: dot-bracket, tab, score, tab, score.
struct Line {
    std::string dp, obj1, obj2;
};
// Parses the text output into its sets; fails the test on any layout fault.
std::vector<std::vector<Line>> parse_text(const std::string& out, int nSets) {
    std::vector<std::vector<Line>> sets;
    // The header must open the output; the rest is read line by line.
    EXPECT_EQ(out.compare(0, kHeader.size(), kHeader), 0) << out;
    std::istringstream in(out.substr(kHeader.size()));
    std::string line;
    std::vector<Line> cur;
    // A structure uses dots and round and square brackets. Both scores carry exactly six decimals
    // and may be negative.
    const std::regex lineRe(R"(([.()\[\]]+)\t(-?\d+\.\d{6})\t(-?\d+\.\d{6}))");
    while (std::getline(in, line)) {
        std::smatch m;
        // An empty line closes a set, so every set, the last included, ends with one.
        if (line.empty()) {
            sets.push_back(cur);
            cur.clear();
        } else if (std::regex_match(line, m, lineRe)) {
            cur.push_back({m[1], m[2], m[3]});
        } else {
            ADD_FAILURE() << "bad line: " << line;
        }
    }
    // A set left open means lines followed the last empty line.
    EXPECT_TRUE(cur.empty()) << "lines after the last empty line";
    EXPECT_EQ(static_cast<int>(sets.size()), nSets);
    EXPECT_EQ(out.back(), '\n');
    return sets;
}

std::string two_decimals(const std::string& sixDecimals) {
    char buf[32];
    // JSON scores carry two decimals, so the text value is rounded the same way before comparing:
    // -12.340000 becomes -12.34.
    std::snprintf(buf, sizeof buf, "%.2f", std::stod(sixDecimals));
    return buf;
}

// ---- tests ----------------------------------------------------------------

TEST(WholeRun, NoCandidatePairsGivesOneEmptyStructure) {
    // Five bases give no candidate pairs. The single set holds the unpaired structure with zero
    // scores, and the empty line closes the set.
    Outcome r = run({"-i", "tests/data/gaaac.fa"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + ".....\t0.000000\t0.000000\n\n");

    r = run({"-i", "tests/data/gaaac.fa", "-j", "on"});
    EXPECT_EQ(r.status, 0);
    const Timed d = split_time(r.out);
    // In JSON the set ends with the one-blank string, and an extra empty array ends the sets
    // array. The time is compared on its own because it varies between runs.
    EXPECT_EQ(d.before,
              "{ \"error\": \"0\", \"arn\": { \"name\": \"no pairs\", \"sequence\": \"GAAAC\"}, "
              "\"sets\": [[{\"seq\":\".....\", \"obj1\":\" 0.00\",\"obj2\":\" 0.00\"},\" \"],[]], \"time\": \"");
    EXPECT_EQ(d.after, "\"}");
    expect_time_text(d.time);

    // A set without members is an array holding only the one-blank string.
    r = run({"-i", "tests/data/gaaac.fa", "-j", "on", "-n", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"sets\": [[{\"seq\":\".....\", \"obj1\":\" 0.00\",\"obj2\":\" 0.00\"},\" \"],"
                         "[\" \"],[]], \"time\": \""),
              std::string::npos)
        << r.out;
}

TEST(WholeRun, TextAndJsonAgreeOnARealSequence) {
    // Two sets are requested, and every structure must span the whole sequence.
    const Outcome text = run({"-i", kPkb, "-n", "2"});
    ASSERT_EQ(text.status, 0) << text.out;
    const auto sets = parse_text(text.out, 2);
    ASSERT_EQ(sets.size(), 2u);
    ASSERT_FALSE(sets[0].empty());
    for (const auto& set : sets)
        for (const Line& l : set) EXPECT_EQ(l.dp.size(), kPkbSeq.size());

    const Outcome js = run({"-i", kPkb, "-n", "2", "-j", "on"});
    ASSERT_EQ(js.status, 0);
    // Unlike the text output, the JSON document has no trailing newline.
    EXPECT_NE(js.out.back(), '\n');
    Json doc;
    ASSERT_NO_THROW(doc = parse(js.out)) << js.out;
    ASSERT_EQ(doc.kind, Json::Object);
    std::vector<std::string> keys;
    for (const auto& f : doc.fields) keys.push_back(f.first);
    // The parser keeps keys in document order, so the order of the top-level keys is checked too.
    EXPECT_EQ(keys, (std::vector<std::string>{"error", "arn", "sets", "time"}));
    EXPECT_EQ(doc.at("error").text, "0");
    EXPECT_EQ(doc.at("arn").at("name").text, "PKB103");
    EXPECT_EQ(doc.at("arn").at("sequence").text, kPkbSeq);
    expect_time_text(doc.at("time").text);

    // One array per set, each closed by the one-blank string, then one empty array.
    const Json& jsets = doc.at("sets");
    ASSERT_EQ(jsets.kind, Json::Array);
    // Two sets plus the closing empty array.
    ASSERT_EQ(jsets.items.size(), 3u);
    EXPECT_TRUE(jsets.items[2].items.empty());
    EXPECT_EQ(jsets.items[2].kind, Json::Array);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("set " + std::to_string(k + 1));
        const Json& set = jsets.items[k];
        ASSERT_EQ(set.kind, Json::Array);
        // One object per text line, plus the closing one-blank string.
        ASSERT_EQ(set.items.size(), sets[k].size() + 1);
        EXPECT_EQ(set.items.back().kind, Json::String);
        EXPECT_EQ(set.items.back().text, " ");
        for (std::size_t m = 0; m < sets[k].size(); ++m) {
            const Json& o = set.items[m];
            ASSERT_EQ(o.kind, Json::Object);
            ASSERT_EQ(o.fields.size(), 3u);
            EXPECT_EQ(o.fields[0].first, "seq");
            EXPECT_EQ(o.fields[1].first, "obj1");
            EXPECT_EQ(o.fields[2].first, "obj2");
            EXPECT_EQ(o.at("seq").text, sets[k][m].dp);
            // Each score carries a leading blank before its two-decimal value.
            EXPECT_EQ(o.at("obj1").text, " " + two_decimals(sets[k][m].obj1));
            EXPECT_EQ(o.at("obj2").text, " " + two_decimals(sets[k][m].obj2));
        }
    }
}

TEST(WholeRun, ZeroSetsPrintsNoSet) {
    // A non-numeric count behaves like zero: the text output stops after the header, and the JSON
    // sets array holds only the empty array.
    for (const char* n : {"0", "x"}) {
        SCOPED_TRACE(n);
        Outcome r = run({"-i", kPkb, "-n", n});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kHeader);

        r = run({"-i", kPkb, "-n", n, "-j", "on"});
        EXPECT_EQ(r.status, 0);
        const Timed d = split_time(r.out);
        EXPECT_EQ(d.before, "{ \"error\": \"0\", \"arn\": { \"name\": \"PKB103\", \"sequence\": \"" + kPkbSeq +
                                "\"}, \"sets\": [[]], \"time\": \"");
        EXPECT_EQ(d.after, "\"}");
    }
}

TEST(WholeRun, BadSequenceErrorDocument) {
    Outcome r = run({"-i", "tests/data/bad.fa", "-j", "on"});
    // A bad sequence still exits with 0. In JSON the error document, with error 1 and empty sets,
    // comes first, then the plain message line, which is cut off before parsing.
    EXPECT_EQ(r.status, 0);
    const std::string message = "error in the RNA sequence\n";
    ASSERT_GT(r.out.size(), message.size());
    const std::string doc = r.out.substr(0, r.out.size() - message.size());
    EXPECT_EQ(r.out.substr(doc.size()), message);
    const Timed d = split_time(doc);
    EXPECT_EQ(d.before, "{ \"error\": \"1\", \"arn\": { \"name\": \"bad sequence\", \"sequence\": \"ACGN\"}, "
                        "\"sets\": [[]], \"time\": \"");
    EXPECT_EQ(d.after, "\"}");
    expect_time_text(d.time);
    EXPECT_NO_THROW(parse(doc));

    // Lower case is read as written and rejected; text mode writes no time.
    const TempFasta lower(">low\nacgu\n");
    r = run({"-i", lower.path});
    EXPECT_EQ(r.status, 0);
    // Text mode prints only the message, with no header.
    EXPECT_EQ(r.out, message);
}

TEST(WholeRun, NameAndSequenceAreEscapedInJson) {
    // A Windows file: the name keeps its carriage return.
    const std::string name = "q\"uote back\\slash\ttab";
    // GAXAC takes the error path, whose document is followed by the message. Both documents must
    // carry the same escaped name.
    for (const std::string seq : {"GAAAC", "GAXAC"}) {
        SCOPED_TRACE(seq);
        // CRLF line ends: the name keeps its carriage return, which must appear as \r, while the
        // sequence must come back without one.
        const TempFasta fa(">" + name + "\r\n" + seq + "\r\n");
        const Outcome r = run({"-i", fa.path, "-j", "on"});
        EXPECT_EQ(r.status, 0);
        std::string doc = r.out;
        const std::string message = "error in the RNA sequence\n";
        if (seq == "GAXAC") {
            ASSERT_GT(doc.size(), message.size());
            doc.resize(doc.size() - message.size());
        }
        Json j;
        ASSERT_NO_THROW(j = parse(doc)) << doc;
        EXPECT_EQ(j.at("arn").at("name").text, name + "\r");
        EXPECT_EQ(j.at("arn").at("sequence").text, seq);
        // Raw text check: the quote, backslash, tab and carriage return each appear as their
        // two-character escape.
        EXPECT_NE(doc.find("\"name\": \"q\\\"uote back\\\\slash\\ttab\\r\", \"sequence\": \"" + seq + "\"}"),
                  std::string::npos)
            << doc;
    }
}

TEST(WholeRun, SequencesTheEngineCannotTakeAreRefused) {
    struct Case {
        const char* file;
        std::vector<std::string> mustContain;
    };
    const std::vector<Case> cases = {
        {"tests/data/too_long.fa", {"217", "216"}},
        {"tests/data/empty_seq.fa", {"empty", "tests/data/empty_seq.fa"}},
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (json ? " json" : " text"));
            // Each file is run in both output modes, and the refusal must look the same in each.
            std::vector<std::string> args{"-i", c.file};
            if (json) args.insert(args.end(), {"-j", "on"});
            const Outcome r = run(args);
            // A refusal exits with 255, writes exactly one newline-terminated line to standard
            // output and nothing to standard error. Every listed word must appear in that line.
            EXPECT_EQ(r.status, 255);
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
            for (const std::string& word : c.mustContain) EXPECT_NE(r.out.find(word), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(WholeRun, MissingParameterFileLeavesStandardOutputClean) {
    // An empty working directory: the built-in set is used and said so on standard error.
    char dir[] = "/tmp/zelvra_e2e_cwdXXXXXX";
    // The run happens in a fresh empty directory, so the FASTA path is built as an absolute one
    // from the source directory.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fa = std::string(ZELVRA_SOURCE_DIR) + "/tests/data/gaaac.fa";
    const Outcome r = run({"-i", fa}, dir);
    // The directory is removed right after the run; the checks below use only the captured
    // outcome.
    rmdir(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + ".....\t0.000000\t0.000000\n\n");
    // Standard output must match a normal run, while the notice about the built-in parameter set
    // goes only to standard error.
    EXPECT_FALSE(r.err.empty());
}

}  // namespace
