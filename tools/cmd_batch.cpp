// velk batch: every image of a folder converted into another, on several
// worker processes (each loads its own library, whose settings are per
// process).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

// Converts each regular file of one folder into another by forking worker processes that split a
// sorted list of names. Parse turns the arguments into Options, and ListFiles gathers the names
// before the first fork, so each child starts with its own copy of both and needs no further
// messages. A child runs ConvertOne on its share and reports through its exit status alone. The
// parent then waits for its children and folds their statuses into one exit code.
constexpr char kHelp[] =
    "usage: velk batch IN_DIR OUT_DIR --format NAME [-j N] [--depth N] [--quality Q]\n"
    "\n"
    "Converts every file directly inside IN_DIR into OUT_DIR (made when missing)\n"
    "in the named format: each output has its input's name with the format's\n"
    "extension. N worker processes share the files (default: one per processor).\n"
    "One line per file goes to stdout, the reason of each failure to stderr.\n"
    "\n"
    "  --format NAME     output format: %s\n"
    "  -j N              worker processes, 1 or more\n"
    "  --depth N         bits per pixel of the outputs (default: as velk convert)\n"
    "  --quality Q       as for velk convert\n"
    "\n"
    "Exit status: 0 every file converted, 1 some failed, 2 bad usage.\n";

// Zero in workers or depth means not given: Parse replaces workers with the processor count, while
// ConvertOne picks a depth for each image. Quality has its own flag, so that an explicit 0 can be
// told from no option.
struct Options {
    std::string in, out;
    const FormatName *format = nullptr;
    int workers = 0, depth = 0, quality = 0;
    bool quality_given = false;
};

int Parse(int argc, char **argv, Options *o) {
    std::vector<std::string> names;
    bool options_ended = false;  // after "--" every argument is a folder name
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Checked before a branch below reads argv[++i], which keeps that index under argc. The
        // value is taken as it stands, so "--quality -3" hands "-3" to ParseInt.
        const bool has_value = i + 1 < argc;
        if (options_ended || arg == "--") {
            if (options_ended) names.push_back(arg);
            options_ended = true;
            continue;
        }
        if ((arg == "--format" || arg == "-j" || arg == "--depth" || arg == "--quality") && !has_value)
            return Usage("batch", arg + " needs a value");
        if (arg == "--format") {
            o->format = FormatByName(argv[++i]);
            if (!o->format) return Usage("batch", std::string("unknown format '") + argv[i] + "'");
        } else if (arg == "-j") {
            if (!ParseInt(argv[++i], &o->workers) || o->workers < 1)
                return Usage("batch", "-j takes a number of processes, 1 or more");
        } else if (arg == "--depth") {
            if (!ParseDepth(argv[++i], &o->depth))
                return Usage("batch", "--depth takes 1, 4, 8, 16, 24 or 32");
        } else if (arg == "--quality") {
            if (!ParseInt(argv[++i], &o->quality)) return Usage("batch", "--quality takes a number");
            o->quality_given = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The size test above lets a lone "-" through as a folder name.
            return Usage("batch", "unknown option '" + arg + "'");
        } else {
            names.push_back(arg);
        }
    }
    if (names.size() != 2) return Usage("batch", "name an input and an output folder");
    if (!o->format) return Usage("batch", "name the output format with --format");
    o->in = names[0];
    o->out = names[1];
    // sysconf answers -1 when the count is unknown; the lower bound of 1 still gives one worker.
    if (o->workers == 0) o->workers = int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    return kOk;
}

// The regular files directly inside a folder, sorted by name.
bool ListFiles(const std::string &dir, std::vector<std::string> *files) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    while (const dirent *entry = readdir(d)) {
        const std::string path = dir + "/" + entry->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed, while folders, "."
        // and ".." are not.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files->push_back(entry->d_name);
    }
    closedir(d);
    std::sort(files->begin(), files->end());
    return true;
}

std::string OutputName(const std::string &name, const FormatName &format) {
    // Only the last dot counts: "a.b.png" becomes "a.b" plus the new extension. Without a dot
    // rfind answers npos, which min cuts to the name's length, keeping all of it.
    std::string out(name, 0, std::min(name.rfind('.'), name.size()));
    const char *extensions = format.extensions;
    if (*extensions)
        out.append(extensions, std::strcspn(extensions, " "));
    else
        out.append(".").append(format.name);
    return out;
}

// One file: answers whether it was converted. Lines are written whole, so
// that the workers' output does not interleave.
bool ConvertOne(const Options &o, const std::string &name) {
    const std::string in = o.in + "/" + name, out = o.out + "/" + OutputName(name, *o.format);
    BitmapDesc image;
    StatusCode status = VELK_LoadBitmap(in.c_str(), &image, 0, -1);
    if (status == STATUS_OK) {
        const int depth = o.depth ? o.depth : DefaultDepth(*o.format, image.BitsPerPixel);
        const int quality = o.quality_given ? o.quality : DefaultQuality(o.format->code);
        status = VELK_SaveBitmap(out.c_str(), &image, o.format->code, depth, quality);
        VELK_FreeBitmap(&image);
    }
    std::string line;
    if (status == STATUS_OK) {
        // Written past stdio, because the worker leaves through _exit, which would drop buffered
        // text.
        line = in + " -> " + out + "\n";
        (void)!write(STDOUT_FILENO, line.data(), line.size());
    } else {
        line = "velk batch: " + in + ": " + StatusMessage(status) + " (status " + std::to_string(status) + ")\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
    }
    return status == STATUS_OK;
}

}  // namespace

int RunBatch(int argc, char **argv) {
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::printf(kHelp, FormatNames().c_str());
        return kOk;
    }
    Options o;
    const int parsed = Parse(argc, argv, &o);
    if (parsed != kOk) return parsed;
    std::vector<std::string> files;
    if (!ListFiles(o.in, &files)) return Fail("batch", o.in, STATUS_OPEN_FAILED);
    if (mkdir(o.out.c_str(), 0777) != 0 && errno != EEXIST) return Fail("batch", o.out, STATUS_CREATE_FAILED);
    std::fflush(stdout);

    // Worker k takes files k, k + N, k + 2N, ...; its exit status says
    // whether all of them converted.
    const int workers = std::min<int>(o.workers, int(std::max<size_t>(files.size(), 1)));
    std::vector<pid_t> children;
    for (int k = 0; k < workers; ++k) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            bool all = true;
            // ConvertOne stands left of && so that it still runs after an earlier file has failed.
            for (size_t i = size_t(k); i < files.size(); i += size_t(workers)) all = ConvertOne(o, files[i]) && all;
            _exit(all ? kOk : kFailed);
        }
        children.push_back(pid);
    }
    // A failed fork ends the loop above early, and the shorter list of children makes the result
    // kFailed.
    int result = children.size() == size_t(workers) ? kOk : kFailed;
    for (pid_t pid : children) {
        int status = 0;
        // A worker killed by a signal has no exit status and counts as failed. The loop goes on
        // after a failure so that every child is waited for.
        if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != kOk) result = kFailed;
    }
    return result;
}

}  // namespace cli
