/*
 * Gathers the files a run will read and write, then refuses the run if an output is the same file
 * as an input or another output. The list is built from the options and the parsed script, so both
 * must be complete first. Each entry is then reduced to an identity taken from the disk as it
 * stands at that moment, and the identities are compared pairwise. Nothing is opened or created
 * here.
 */
#include "outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "drive.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// What makes two names one file.
struct Identity {
    bool exists = false;
    bool regular = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;  // resolved, when the file does not exist
    // Device and inode catch hard links and differently spelled paths. A missing file has neither,
    // so two missing files compare by resolved path.
    bool same(const Identity& o) const {
        if (exists != o.exists) return false;
        return exists ? dev == o.dev && ino == o.ino : path == o.path;
    }
};

Identity identify(const RunFile& f) {
    Identity id;
    struct stat st {};
    // With standard input redirected from a file, fstat finds that file, so `--script - < a
    // --record a` is caught although the entry has no path.
    if (f.fd >= 0 ? ::fstat(f.fd, &st) == 0 : ::stat(f.path.c_str(), &st) == 0) {
        id.exists = true;
        id.regular = S_ISREG(st.st_mode);
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    // Not there yet: the name it will be made under, through any dangling
    // symbolic links (an output is written to a link's target).
    std::error_code ec;
    fs::path p = fs::absolute(f.path, ec);
    // The hop limit ends a loop of links. A relative target counts from the link's own directory:
    // /a/out pointing to ../b/x becomes /a/../b/x, which is normalized below.
    for (int hops = 0; hops < 40 && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(p, ec);
    id.path = (ec ? p.lexically_normal() : resolved).string();
    return id;
}

bool is_standard_stream(const Identity& id) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) return true;
    }
    return false;
}

}  // namespace

std::vector<RunFile> run_files(const Options& o, const Script& script) {
    std::vector<RunFile> files;
    if (o.script == "-") files.push_back({"the script on standard input (--script -)", "", false, STDIN_FILENO});
    else if (!o.script.empty()) files.push_back({"--script " + o.script, o.script, false});
    const fs::path drive_c = o.config.drive_c.empty() ? fs::path(".") : fs::path(o.config.drive_c);
    for (const fs::path& p : drive_files(drive_c))
        files.push_back({"drive C:'s " + p.lexically_relative(drive_c).generic_string(), p.string(), false});
    for (auto [option, path] : {std::pair{"--report", &o.report},
                                {"--record", &o.record},
                                {"--trace", &o.trace},
                                {"--screenshot", &o.screenshot},
                                {"--end-screenshot", &o.end_screenshot}})
        if (!path->empty()) files.push_back({std::string(option) + " " + *path, *path, true});
    for (const Action& a : script.actions)
        if (a.kind == Action::Kind::screenshot)
            files.push_back(
                {"the script's screenshot " + a.file + " (line " + std::to_string(a.line) + ")", a.file, true});
    return files;
}

void check_outputs(const std::vector<RunFile>& files) {
    std::vector<std::optional<Identity>> ids;
    for (const RunFile& f : files) {
        Identity id = identify(f);
        // Written where it is, never replaced: it can eat nothing.
        const bool in_place = id.exists && (!id.regular || (f.output && is_standard_stream(id)));
        // An empty entry keeps ids in step with files, since the loops below use one index for
        // both.
        ids.push_back(in_place ? std::nullopt : std::optional(id));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].output || !ids[i]) continue;
        for (size_t j = 0; j < files.size(); ++j) {
            // Two outputs are compared only from the later one: if 3 and 5 clash, i=3 skips j=5
            // and i=5 reports j=3. Inputs are compared wherever they stand.
            if (j == i || (files[j].output && j > i) || !ids[j] || !ids[i]->same(*ids[j])) continue;
            const RunFile& other = files[j];
            throw OptionError(
                files[i].role + " and " + other.role + " are the same file: " +
                (other.output ? "one output would replace the other" : "an output never replaces an input"));
        }
    }
}

}  // namespace host
