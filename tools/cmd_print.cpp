// velk print: prints an image on a page written as a PDF file, and hands
// it to a CUPS printer when one is named.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "velk_platform.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "usage: velk print FILE --to OUT.pdf [--fit | --dpi N] [--printer NAME]\n"
    "\n"
    "Prints FILE on one A4 page at 300 dots per inch, written as the PDF file\n"
    "OUT.pdf. --fit (the default) scales the picture to fill the page, centred;\n"
    "--dpi N prints it at its own size with N of its pixels to the inch, centred.\n"
    "--printer NAME also sends the document to the CUPS printer NAME with lp.\n";

// The same constant is written into the printer's resolution and used to turn image pixels into
// printer dots for --dpi. Change it here alone, or the printed size no longer agrees with the
// option.
constexpr int kPrinterDpi = 300;

}  // namespace

// The whole command line is checked before the image is loaded, so a usage error has nothing to
// free. After that come the image, the printer context, the start of the document and the page,
// and each failing step releases what the steps before it made.
int RunPrint(int argc, char **argv) {
    const char *input = nullptr, *output = nullptr, *queue = nullptr;
    // Zero marks a missing --dpi. The parser below refuses 0, so later tests can read the number
    // as a flag.
    int dpi = 0;
    bool fit = false;
    Arguments args(argc, argv);
    while (const char *next = args.Next()) {
        const std::string arg = next;
        if (!args.IsOption()) {
            if (input) return Usage("print", "unexpected '" + arg + "'");
            input = next;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kOk;
        }
        if (arg == "--fit") {
            fit = true;
            continue;
        }
        if (arg != "--to" && arg != "--dpi" && arg != "--printer")
            return Usage("print", "unknown option '" + arg + "'");
        const char *value = args.Value();
        if (!value) return Usage("print", arg + " needs a value");
        if (arg == "--to") {
            output = value;
        } else if (arg == "--printer") {
            queue = value;
        } else if (!ParseInt(value, &dpi) || dpi <= 0 || dpi > 100000) {
            return Usage("print", "--dpi takes a number of pixels per inch");
        }
    }
    if (!input) return Usage("print", "no image to print");
    if (!output) return Usage("print", "--to OUT.pdf is needed");
    if (fit && dpi) return Usage("print", "--fit and --dpi exclude each other");

    VELK_PRINTER printer{};
    const std::string path = output;
    const size_t slash = path.rfind('/');
    // "out/a.pdf" splits into "out" and "a.pdf", "/a.pdf" into "/" and "a.pdf", and a bare "a.pdf"
    // gets the folder ".". A path ending in a slash leaves an empty name, which is refused next.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Comparing with >= keeps a byte for the closing zero, so the copies below cannot cut a name
    // short.
    if (name.empty() || folder.size() >= sizeof printer.Folder || name.size() >= sizeof printer.FileName)
        return Usage("print", "--to needs a file name");
    if (queue && std::strlen(queue) >= sizeof printer.Name) return Usage("print", "the printer name is too long");
    std::snprintf(printer.Folder, sizeof printer.Folder, "%s", folder.c_str());
    std::snprintf(printer.FileName, sizeof printer.FileName, "%s", name.c_str());
    if (queue) {
        std::snprintf(printer.Name, sizeof printer.Name, "%s", queue);
        printer.Submit = 1;
    }
    printer.XResolution = printer.YResolution = kPrinterDpi;

    BitmapDesc image;
    StatusCode status = VELK_LoadBitmap(input, &image, 24, ORDER_BGR);
    if (status != STATUS_OK) return Fail("print", input, status);
    int width = 0, height = 0;
    if (dpi) {
        // An image 600 pixels wide at --dpi 150 becomes 600 * 300 / 150 = 1200 dots. The product
        // is taken in 64 bits because a wide image times 300 can exceed an int, and the cap makes
        // the conversion back fit.
        width = int(std::min<int64_t>(int64_t(image.Width) * kPrinterDpi / dpi, 1 << 20));
        height = int(std::min<int64_t>(int64_t(image.Height) * kPrinterDpi / dpi, 1 << 20));
        // One pixel at --dpi 1000 would come to 0 dots, and 0 is what the print call gets when no
        // --dpi was given. A given size therefore stays at 1 or more.
        if (width < 1) width = 1;
        if (height < 1) height = 1;
    }
    VELK_HDC dc = velk_dc_create_printer(&printer);
    if (!dc) {
        VELK_FreeBitmap(&image);
        return Fail("print", output, STATUS_CREATE_FAILED);
    }
    // The length 13 counts the twelve characters of the name and its closing zero.
    if (velk_dc_escape(dc, VELK_ESC_STARTDOC, 13, "VELK GRAPHIC") < 1) {
        velk_dc_delete(dc);
        VELK_FreeBitmap(&image);
        return Fail("print", output, STATUS_CREATE_FAILED);
    }
    Progress progress;
    progress.Begin("printing");
    VELK_HDC done = VELK_PrintBitmapExt(dc, &image, 0, 0, width, height, 1);
    progress.End();
    VELK_FreeBitmap(&image);
    // A null result does not tell which part failed, so with a queue the message names lp beside
    // the file.
    if (!done) return Fail("print", queue ? std::string(output) + " (or lp)" : output, STATUS_WRITE_FAILED);
    return kOk;
}

}  // namespace cli
