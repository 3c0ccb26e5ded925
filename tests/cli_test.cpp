// Command-line behaviour of the built program: options, usage, statuses and
// the messages printed before any model is solved.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/run_program.h"

namespace {

const std::string kUsage =
    "Zelvra\n"
    " -h:       show this message\n"
    " -i:       input fasta file\n"
    " -n:       number of Pareto sets\n"
    " -j:\t   output in JSON format\n";

const std::string kBad = "tests/data/bad.fa";      // ACGN: fails the sequence check
const std::string kGaaac = "tests/data/gaaac.fa";  // valid, no candidate pair
const std::string kHeader = "Structure \t Free energy score \t Expected accuracy score\n";

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
    bool complaint;  // the option parser writes to standard error first
};

TEST(CommandLine, UsageCasesPrintUsageAndEndWithStatusOne) {
    const std::vector<UsageCase> cases = {
        {"no arguments", {}, false},
        {"-h last, without its argument", {"-h"}, true},
        {"-h with an argument", {"-h", "x"}, false},
        {"-?", {"-?"}, false},
        {"-? after a good -i", {"-i", kBad, "-?"}, false},
        {"unknown option after -i", {"-i", kBad, "-x"}, true},
        {"-i without its argument", {"-i"}, true},
        {"-n without its argument", {"-i", kBad, "-n"}, true},
        {"no -i", {"-n", "2", "-j", "on"}, false},
        {"usage wins over a missing file", {"-i", "no/such/file.fa", "-h", "a"}, false},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(!r.err.empty(), c.complaint) << r.err;
    }
}

TEST(CommandLine, MissingPathIsOneLineAndStatus255) {
    const Outcome r = run({"-i", "no/such/file.fa"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "no/such/file.fa doesn't exist.\n");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, LaterInputOptionReplacesEarlier) {
    Outcome r = run({"-i", kBad, "-i", "no/such/file.fa"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "no/such/file.fa doesn't exist.\n");

    r = run({"-i", "no/such/file.fa", "-i", kBad});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "error in the RNA sequence\n");
}

TEST(CommandLine, FileWithoutRecordIsOneLineNamingItAndStatus255) {
    for (const std::string path : {"tests/data/no_header.fa", "tests/data/no_name.fa", "tests/data"}) {
        SCOPED_TRACE(path);
        const Outcome r = run({"-i", path});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, path + " has no readable FASTA record.\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, JsonSwitchOnlyForOnAndStaysOn) {
    const std::string jsonPrefix = "{ \"error\": \"1\", \"arn\": { \"name\": \"bad sequence\", "
                                   "\"sequence\": \"ACGN\"}, \"sets\": [[]], \"time\": \"";
    struct Case {
        std::vector<std::string> jArgs;
        bool json;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"-j", "off"}, false},
        {{"-j", "ON"}, false},
        {{"-j", "on"}, true},
        {{"-j", "on", "-j", "off"}, true},
        {{"-j", "off", "-j", "on"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-i", kBad};
        args.insert(args.end(), c.jArgs.begin(), c.jArgs.end());
        const Outcome r = run(args);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.status, 0);
        if (c.json) {
            ASSERT_EQ(r.out.compare(0, jsonPrefix.size(), jsonPrefix), 0);
            const std::string tail = "\"}error in the RNA sequence\n";
            ASSERT_GT(r.out.size(), jsonPrefix.size() + tail.size());
            EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        } else {
            EXPECT_EQ(r.out, "error in the RNA sequence\n");
        }
    }
}

TEST(CommandLine, NumberOfSetsFollowsAtoi) {
    const std::string set1 = ".....\t0.000000\t0.000000\n\n";
    struct Case {
        const char* n;
        std::string body;
    };
    const std::vector<Case> cases = {
        {nullptr, set1}, {"1", set1},  {"0", ""},         {"-2", ""},
        {"abc", ""},     {"2", set1 + "\n"}, {"3abc", set1 + "\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n ? c.n : "(no -n)");
        std::vector<std::string> args{"-i", kGaaac};
        if (c.n) {
            args.push_back("-n");
            args.push_back(c.n);
        }
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kHeader + c.body);
    }
}

// ---- bad inputs: a clear message and status, never an abort ---------------

// A scratch folder, removed with what the test put in it.
struct Scratch {
    std::string dir;
    Scratch() {
        char tmpl[] = "/tmp/zelvra_cli_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    // A test may have shut the folder; its owner can open it again.
    ~Scratch() { std::system(("chmod -R u+rwx '" + dir + "'; rm -rf '" + dir + "'").c_str()); }
    std::string put(const std::string& name, const std::string& text) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    }
};

// The shipped parameter file, its lines changed by `edit` (1-based line
// number, text) and cut after `keep` lines (0: all).
std::string shipped_parameters(const std::function<std::string(int, const std::string&)>& edit,
                               int keep = 0) {
    std::ifstream in(std::string(ZELVRA_SOURCE_DIR) + "/rna1999.dG");
    std::string line, text;
    for (int k = 1; std::getline(in, line) && (keep == 0 || k <= keep); ++k) text += edit(k, line) + "\n";
    return text;
}

// For the child: root reads and enters everything, so a run that must meet
// what an ordinary user cannot reach goes on as "nobody" when root starts it.
// The user is looked up before the fork.
std::function<void()> as_ordinary_user() {
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    return [uid, gid] {
        if (geteuid() != 0) return;
        if (uid == 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(122);
    };
}

// Stands for either refusal of a run without the memory it needs.
const std::string kMemoryRefusal = "(memory refusal)";

const std::string kHairpin = ">hairpin\nGGGGAAACCCC\n";
const std::string kHairpinOut = kHeader +
                                "((((...))))\t-10.200001\t1.477265\n"
                                "(((....))).\t-6.800000\t-1.477265\n\n";

TEST(BadInput, ClearMessageAndStatusNeverAnAbort) {
    const auto same = [](int, const std::string& l) { return l; };
    // Lines 12 to 17 of the shipped file are the stacking rows.
    const auto stacking = [](const char* v) {
        return [v](int k, const std::string& l) {
            if (k < 12 || k > 17) return l;
            std::string row;
            for (int c = 0; c < 6; ++c) row += std::string(" ") + v;
            return row;
        };
    };
    const auto to_dev_full = [] {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, 1);
    };
    const auto small_address_space = [] {
        const rlimit lim{64u << 20, 64u << 20};
        setrlimit(RLIMIT_AS, &lim);
    };
    const auto shut_out_of_folder = [ordinary = as_ordinary_user()] {
        chmod(".", 0);
        ordinary();
    };
    struct Case {
        const char* what;
        std::string parameters;  // rna1999.dG of the working directory; empty for none
        std::string fasta;
        std::vector<std::string> options;
        std::function<void()> in_child;
        int status;
        std::string out;  // the whole of standard output, or its start when it ends in "..."
        std::string err;  // a part of standard error; empty: nothing on it
    };
    const std::vector<Case> cases = {
        {"extreme parameter values", shipped_parameters(stacking("-1000000")), kHairpin, {}, nullptr,
         255, "The energy parameters in rna1999.dG give ...", ""},
        {"a malformed number", shipped_parameters(stacking("-0.5")), kHairpin, {}, nullptr, 255,
         "The parameter file rna1999.dG is malformed at line 12.\n", ""},
        {"a truncated parameter file", shipped_parameters(same, 40), kHairpin, {}, nullptr, 255,
         "The parameter file rna1999.dG is malformed at line 41: the file ends before its last "
         "section.\n", ""},
        {"a byte-order mark", shipped_parameters(same), "\xEF\xBB\xBF" + kHairpin, {}, nullptr, 0,
         kHairpinOut, ""},
        {"a gapped sequence line", shipped_parameters(same), ">gapped\nGGGG-AAACCCC\n", {}, nullptr, 0,
         kHeader + "....\t0.000000\t0.000000\n\n", "record \"gapped\" has a sequence line that goes on with \"-AAACCCC\""},
        {"-n beyond int", shipped_parameters(same), kHairpin, {"-n", "99999999999"}, nullptr, 1, kUsage, ""},
        {"output to /dev/full", shipped_parameters(same), kHairpin, {}, to_dev_full, 255, "",
         "cannot write to standard output: No space left on device"},
        // Refused by the guard or, on a machine with few processors where the
        // guard lets it start, stopped when an allocation fails.
        {"a small address space", shipped_parameters(same), kHairpin, {}, small_address_space, 255,
         kMemoryRefusal, ""},
        {"a name that is not UTF-8", shipped_parameters(same), ">bad\xFF\nGAAAC\n", {"-j", "on"}, nullptr, 0,
         "{ \"error\": \"0\", \"arn\": { \"name\": \"bad\\ufffd\", ...", ""},
        // A file that exists but cannot be reached is not a missing one.
        {"an input in a folder the user cannot enter", "", kHairpin, {}, shut_out_of_folder, 255,
         "in.fa has no readable FASTA record.\n", ""},
        {"an input path below a plain file", "", kHairpin, {"-i", "in.fa/in.fa"}, nullptr, 255,
         "in.fa/in.fa doesn't exist.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch folder;
        if (!c.parameters.empty()) folder.put("rna1999.dG", c.parameters);
        // Named from the folder, so that messages naming it are known here.
        folder.put("in.fa", c.fasta);
        std::vector<std::string> args{"-i", "in.fa"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = run(args, folder.dir, c.in_child);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.out == kMemoryRefusal) {
            EXPECT_TRUE(r.out.rfind("The sequence has 11 letters; its tables need", 0) == 0 ||
                        r.out.rfind("Not enough memory for ", 0) == 0) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
            continue;
        }
        const std::size_t open = c.out.size() >= 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0
                                     ? c.out.size() - 3 : std::string::npos;
        if (open == std::string::npos) {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_EQ(r.out.substr(0, open), c.out.substr(0, open));
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.status == 0 ? 0 : 1) << r.out;
        }
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// Run from a folder without a parameter file, the program finds the copy it
// was built beside, says so, and answers as it does in the repository.
TEST(ParameterLookup, EmptyFolderFindsTheShippedFile) {
    Scratch folder;
    const std::string input = folder.put("in.fa", kHairpin);
    Scratch empty;
    const Outcome r = run({"-i", input}, empty.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHairpinOut);
    EXPECT_EQ(r.err, "zelvra: no rna1999.dG in the working directory; using " +
                         std::string(ZELVRA_SOURCE_DIR) + "/rna1999.dG\n");
}

// A parameter file the user cannot read stops the run: passing over it would
// answer with the shipped parameters instead of the user's.
TEST(ParameterLookup, UnreadableFileInTheWorkingDirectoryStopsTheRun) {
    // Everything but the parameter file is open to the ordinary user.
    Scratch folder;
    chmod(folder.dir.c_str(), 0755);
    chmod(folder.put("in.fa", kHairpin).c_str(), 0644);
    const std::string own = slurp(std::string(ZELVRA_SOURCE_DIR) + "/rna1999.dG");
    chmod(folder.put("rna1999.dG", own).c_str(), 0);
    const Outcome r = run({"-i", "in.fa"}, folder.dir, as_ordinary_user());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "The parameter file rna1999.dG cannot be read: Permission denied.\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
