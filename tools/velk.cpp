// velk: the command-line face of the library.
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace {

// Maps the first argument to a subcommand through a table and returns that subcommand's result as
// the exit status. The same table feeds the usage text, so one new row makes a command both
// callable and listed.
struct Command {
    const char *name;
    const char *summary;
    // Gets the arguments from the command's own name on; the result becomes the exit status.
    int (*run)(int argc, char **argv);
};

const Command kCommands[] = {
    {"info", "describe image files (format, size, depth, compression)", cli::RunInfo},
    {"convert", "convert an image to another format, depth or size", cli::RunConvert},
    {"testcard", "paint a test card and save it", cli::RunTestCard},
    {"demo", "create, fill, paint and read back bitmaps in memory and on disk", cli::RunDemo},
    {"rotate", "turn an image by any angle", cli::RunRotate},
    {"flip", "turn an image upside down", cli::RunFlip},
    {"reverse", "mirror an image left to right", cli::RunReverse},
    {"filter", "median, average, sharpen, emboss, noise or mosaic", cli::RunFilter},
    {"adjust", "gamma, contrast, intensity, hue, saturation, invert, posterize, equalize", cli::RunAdjust},
    {"histogram", "chart or list the levels of an image", cli::RunHistogram},
    {"batch", "convert every image of a folder, on several processes", cli::RunBatch},
    {"print", "print an image on a page written as PDF, or on a CUPS printer", cli::RunPrint},
    {"scan", "acquire images from a scanner; list the scanners", cli::RunScan},
    {"view", "show images in a window to scroll, zoom, page through, turn and print", cli::RunView},
};

void PrintUsage(FILE *out) {
    std::fprintf(out, "usage: velk COMMAND [ARGS...]   ('velk COMMAND --help' for more)\n\ncommands:\n");
    // The name column is nine wide, just enough for "histogram"; a longer name would push its
    // summary out of line.
    for (const Command &command : kCommands)
        std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        // Help that was asked for goes to stdout with success, while a missing command is an error
        // on stderr.
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? cli::kUsage : cli::kOk;
    }
    // Names must match exactly. For "velk view a.png" the command gets argc 2, with "view" as
    // argv[0].
    for (const Command &command : kCommands)
        if (!std::strcmp(argv[1], command.name)) return command.run(argc - 1, argv + 1);
    std::fprintf(stderr, "velk: unknown command '%s'\n", argv[1]);
    PrintUsage(stderr);
    return cli::kUsage;
}
