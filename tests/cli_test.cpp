// Command-line behaviour of the built program: options, usage, statuses and
// the messages printed before any model is solved.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
