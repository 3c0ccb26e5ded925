#include "core/parameter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "core/run_error.h"

const char* const PARAMETER_FILE_NAME = "rna1999.dG";

namespace {

// The path without its last component; empty when it has no slash.
std::string parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The running program's path; empty when the system does not tell.
std::string running_program()
{
    char buf[4096];
    const ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return len <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(len));
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The folder that holds the copy belonging with a program in `folder`: the
// data folder of the install whose bin folder it is, found from the folder
// itself so that a moved install still finds its own copy (a bin or data
// folder configured as an absolute path stays where it was configured);
// else the parent, as build/ sits in the repository root.
std::string folder_of_own_copy(const std::string& folder, const BuildLocations& built)
{
    const bool fixed = is_absolute(built.bin_dir) || is_absolute(built.data_dir);
    const std::string tail = "/" + built.bin_dir;
    if (is_absolute(built.bin_dir) ? folder != built.bin_dir : !ends_with(folder, tail))
        return parent(folder);
    if (fixed)
        return built.full_data_dir + "/zelvra";
    return folder.substr(0, folder.size() - tail.size()) + "/" + built.data_dir + "/zelvra";
}

void add_unique(std::vector<std::string>& list, const std::string& path)
{
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(path);
}

// What looking at one candidate found: nothing there, its text, or why it
// cannot be used (the end of a sentence that starts with its path).
struct Candidate {
    bool exists;
    std::string text;
    std::string refusal;
};

Candidate absent() { return {false, std::string(), std::string()}; }
Candidate refused(const std::string& why) { return {true, std::string(), why}; }
Candidate unreadable(int error)
{
    return refused(std::string("cannot be read: ") + std::strerror(error));
}

// Why a file of this kind is no parameter file; empty for a regular file.
std::string kind_refusal(mode_t mode)
{
    if (S_ISREG(mode))
        return std::string();
    return S_ISDIR(mode) ? "is a directory, not a file" : "is not a regular file";
}

// Keeps the descriptor closed on every way out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Reads the candidate through one descriptor, so that the file whose kind
// was checked is the file read. A pipe or device is refused before it is
// opened: reading one could wait forever. The open does not wait either,
// in case a pipe took the file's place after the check.
Candidate look_at(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return absent();
        return unreadable(errno);
    }
    if (!kind_refusal(info.st_mode).empty())
        return refused(kind_refusal(info.st_mode));
    const Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return unreadable(errno);
    if (fstat(file.fd, &info) != 0)
        return unreadable(errno);
    if (!kind_refusal(info.st_mode).empty())
        return refused(kind_refusal(info.st_mode));
    Candidate found{true, std::string(), std::string()};
    char buf[65536];
    for (;;) {
        const ssize_t got = read(file.fd, buf, sizeof buf);
        if (got == 0)
            return found;
        if (got < 0 && errno != EINTR)
            return unreadable(errno);
        if (got > 0)
            found.text.append(buf, static_cast<std::size_t>(got));
    }
}

RunError malformed(const std::string& path, const ParameterFileStatus& st)
{
    const std::string where = "The parameter file " + path + " is malformed at line " +
                              std::to_string(st.line);
    if (st.outcome == ParameterFileStatus::truncated)
        return RunError(where + ": the file ends before its last section.");
    return RunError(where + ".");
}

} // namespace

BuildLocations this_build()
{
    return {ZELVRA_REPO_ROOT, ZELVRA_INSTALL_BINDIR, ZELVRA_INSTALL_DATADIR, ZELVRA_DATA_DIR};
}

std::vector<std::string> parameter_file_candidates(const std::string& program,
                                                   const BuildLocations& built)
{
    const std::string name = PARAMETER_FILE_NAME;
    std::vector<std::string> list{name};
    if (!program.empty())
        add_unique(list, folder_of_own_copy(parent(program), built) + "/" + name);
    // Where the program was built and configured to be installed: the way
    // back when the program was copied somewhere on its own.
    add_unique(list, built.source_dir + "/" + name);
    add_unique(list, built.full_data_dir + "/zelvra/" + name);
    return list;
}

std::vector<std::string> parameter_file_candidates()
{
    return parameter_file_candidates(running_program(), this_build());
}

std::string load_energy_parameters(Nupack<long double>& engine,
                                   const std::vector<std::string>& candidates,
                                   std::ostream& note)
{
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::string& path = candidates[k];
        const Candidate found = look_at(path);
        if (!found.exists)
            continue;
        if (!found.refusal.empty()) {
            if (k == 0)
                throw RunError("The parameter file " + path + " " + found.refusal + ".");
            note << "zelvra: passing over " << path << ", which " << found.refusal << std::endl;
            continue;
        }
        std::istringstream text(found.text);
        const ParameterFileStatus st = engine.read_parameter_text(text);
        if (st.outcome != ParameterFileStatus::loaded)
            throw malformed(path, st);
        if (k > 0)
            note << "zelvra: no " << PARAMETER_FILE_NAME << " in the working directory; using "
                 << path << std::endl;
        return path;
    }
    note << "zelvra: no " << PARAMETER_FILE_NAME
         << " found in the working directory or with the program; using the built-in energy "
            "parameters, which differ from the shipped Turner 1999 file" << std::endl;
    engine.load_default_parameters();
    return std::string();
}
