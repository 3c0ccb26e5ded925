#include "core/parameter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/run_error.h"

const char* const PARAMETER_FILE_NAME = "rna1999.dG";

namespace {

// The path without its last component; empty when it has no slash.
std::string parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folder that holds the folder of the running program (the repository
// root for build/zelvra, the prefix for bin/zelvra); empty when the system
// does not tell.
std::string program_grandparent()
{
    char buf[4096];
    const ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len <= 0)
        return std::string();
    return parent(parent(std::string(buf, static_cast<std::size_t>(len))));
}

void add_unique(std::vector<std::string>& list, const std::string& path)
{
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(path);
}

RunError cannot_read(const std::string& path, int error)
{
    return RunError("The parameter file " + path + " cannot be read: " + std::strerror(error) +
                    ".");
}

// False when the candidate does not exist, so that the next one is tried.
// One that exists but cannot be read throws: passing over it would replace
// the user's file without a word.
bool candidate_exists(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return false;
        throw cannot_read(path, error);
    }
    if (S_ISDIR(info.st_mode))
        throw RunError("The parameter file " + path + " is a directory, not a file.");
    // Non-blocking, so that a named pipe is only looked at here.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw cannot_read(path, errno);
    close(fd);
    return true;
}

} // namespace

std::vector<std::string> parameter_file_candidates()
{
    const std::string name = PARAMETER_FILE_NAME;
    std::vector<std::string> list{name};
    const std::string above = program_grandparent();
    // build/zelvra sits one level below the repository root that holds the
    // file; the root it was built from is the fallback when the build moved.
    if (!above.empty())
        add_unique(list, above + "/" + name);
    add_unique(list, std::string(ZELVRA_REPO_ROOT) + "/" + name);
    // An installed bin/zelvra finds share/zelvra beside its bin folder, also
    // when the installed tree has been moved.
    if (!above.empty())
        add_unique(list, above + "/share/zelvra/" + name);
    add_unique(list, std::string(ZELVRA_DATA_DIR) + "/zelvra/" + name);
    return list;
}

std::string load_energy_parameters(Nupack<long double>& engine,
                                   const std::vector<std::string>& candidates,
                                   std::ostream& note)
{
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::string& path = candidates[k];
        if (!candidate_exists(path))
            continue;
        const ParameterFileStatus st = engine.read_parameter_file(path.c_str());
        switch (st.outcome) {
        case ParameterFileStatus::cannot_open:
            // It was readable a moment ago; errno tells what the open met.
            throw cannot_read(path, errno);
        case ParameterFileStatus::malformed:
            throw RunError("The parameter file " + path + " is malformed at line " +
                           std::to_string(st.line) + ".");
        case ParameterFileStatus::truncated:
            throw RunError("The parameter file " + path + " is malformed at line " +
                           std::to_string(st.line) + ": the file ends before its last section.");
        case ParameterFileStatus::loaded:
            if (k > 0)
                note << "zelvra: no " << PARAMETER_FILE_NAME
                     << " in the working directory; using " << path << std::endl;
            return path;
        }
    }
    note << "zelvra: no " << PARAMETER_FILE_NAME
         << " found in the working directory or with the program; using the built-in energy "
            "parameters, which differ from the shipped Turner 1999 file" << std::endl;
    engine.load_default_parameters();
    return std::string();
}
