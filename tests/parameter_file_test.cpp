// Which parameter file a run takes, and how a broken one is reported.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/parameter_file.h"
#include "core/run_error.h"

namespace {

const std::string kShipped = std::string(ZELVRA_SOURCE_DIR) + "/rna1999.dG";

std::string write_temp(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + "zelvra_pf_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The first `lines` lines of the shipped file.
std::string shipped_head(int lines)
{
    std::ifstream in(kShipped);
    std::string line, text;
    for (int k = 0; k < lines && std::getline(in, line); ++k)
        text += line + "\n";
    return text;
}

TEST(ParameterFile, WorkingDirectoryFirstThenTheShippedCopy)
{
    const std::vector<std::string> c = parameter_file_candidates();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0], "rna1999.dG");
    const auto shipped = std::find(c.begin(), c.end(), kShipped);
    ASSERT_NE(shipped, c.end());
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (it->find("share/zelvra/rna1999.dG") != std::string::npos) {
            EXPECT_GT(it, shipped) << *it;
        }
    }
}

TEST(ParameterFile, FirstExistingCandidateIsUsedAndNoted)
{
    const std::string missing = ::testing::TempDir() + "zelvra_pf_missing";
    // Does not exist either: its folder is a plain file.
    const std::string below_file = write_temp("plain", "") + "/rna1999.dG";
    struct Case {
        const char* what;
        std::vector<std::string> candidates;
        std::string used;
        const char* note;  // a part of the one note line; null for no note
        float stack_au_cg;  // tells the shipped file (-2.2) from the built-in set
    };
    const std::vector<Case> cases = {
        {"the first candidate", {kShipped, missing}, kShipped, nullptr, -2.2f},
        {"a later candidate", {missing, kShipped}, kShipped, "using ", -2.2f},
        {"a path below a plain file", {below_file, kShipped}, kShipped, "using ", -2.2f},
        {"none", {missing}, "", "differ from the shipped Turner 1999 file", -2.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Nupack<long double>> engine(new Nupack<long double>());
        std::ostringstream note;
        EXPECT_EQ(load_energy_parameters(*engine, c.candidates, note), c.used);
        if (c.note == nullptr) {
            EXPECT_EQ(note.str(), "");
        } else {
            EXPECT_NE(note.str().find(c.note), std::string::npos) << note.str();
            EXPECT_NE(note.str().find(c.used), std::string::npos) << note.str();
            EXPECT_EQ(note.str().find('\n'), note.str().size() - 1) << note.str();
        }
        EXPECT_FLOAT_EQ(engine->stack37[0][1], c.stack_au_cg);
    }
}

// A broken file in the working directory stops the run: taking the shipped
// copy instead would answer with parameters the user did not give.
TEST(ParameterFile, BrokenFileIsReportedAndNotReplaced)
{
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    };
    const std::string truncated = write_temp("truncated", shipped_head(40));
    const std::string malformed = write_temp("malformed", "> stacking\n-0.9 -2.1\n");
    const std::string folder = ::testing::TempDir() + "zelvra_pf_folder";
    mkdir(folder.c_str(), 0755);
    const std::vector<Case> cases = {
        {"truncated", truncated,
         "The parameter file " + truncated +
             " is malformed at line 41: the file ends before its last section."},
        {"malformed", malformed, "The parameter file " + malformed + " is malformed at line 2."},
        {"a directory", folder, "The parameter file " + folder + " is a directory, not a file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Nupack<long double>> engine(new Nupack<long double>());
        std::ostringstream note;
        try {
            load_energy_parameters(*engine, {c.path, kShipped}, note);
            ADD_FAILURE() << "no error";
        } catch (const RunError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(note.str(), "");
    }
}

} // namespace
