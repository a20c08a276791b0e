// Printers: a printer context is a page surface at the printer's
// resolution; a document collects its pages into a PDF file in the folder
// the printer names and, when asked, hands the file to the print spooler
// (CUPS lp, run without a shell). The default printer is a setting the
// application makes.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>

#include "platform/gdi.h"
#include "platform/pdf_writer.h"
#include "velk_platform.h"

// Turns drawing on a device context into a PDF on disk and, when the settings ask for it, a print
// job. Creating the context fills in the settings, sizes a white page and attaches a PrinterJob;
// escape requests then start a document, add the surface to it as a page, and end or abort it. The
// in_document flag decides which requests are accepted. The default printer is separate state
// behind its own mutex, and creating a context does not consult it.
extern char **environ;

namespace velk::platform {

// Reached through dc->printer and owned by the context from creation until EndPrinterJob deletes
// it.
struct PrinterJob {
    VELK_PRINTER settings{};
    PdfDocument document;
    // True from an accepted start until the end or abort request. A second start is refused while
    // it is true; frames, ends and aborts are refused while it is false.
    bool in_document = false;
    std::string path;  // the current or last document's file
};

namespace {

constexpr int kRefused = 0;
constexpr int kDone = 1;
constexpr int kDefaultResolution = 150;
constexpr int kA4Width = 595, kA4Height = 842;  // points

// Guards both g_default and g_has_default, so a reader never sees the flag of one setting with the
// contents of another.
std::mutex g_default_mutex;
VELK_PRINTER g_default{};
bool g_has_default = false;

// The settings with their defaults filled in; false when they cannot make
// a printer.
bool Complete(const VELK_PRINTER &in, VELK_PRINTER *out) {
    *out = in;
    // The caller's arrays may be filled to the last byte, so a terminator is forced into each
    // before string functions read them.
    out->Name[sizeof out->Name - 1] = '\0';
    out->Folder[sizeof out->Folder - 1] = '\0';
    out->FileName[sizeof out->FileName - 1] = '\0';
    if (out->XResolution <= 0) out->XResolution = kDefaultResolution;
    if (out->YResolution <= 0) out->YResolution = kDefaultResolution;
    if (out->PaperWidth <= 0) out->PaperWidth = kA4Width;
    if (out->PaperHeight <= 0) out->PaperHeight = kA4Height;
    if (out->BitsPerPixel == 0) out->BitsPerPixel = 24;
    if (out->BitsPerPixel != 1 && out->BitsPerPixel != 4 && out->BitsPerPixel != 8 && out->BitsPerPixel != 24)
        return false;
    // A folder is required, and DocumentPath relies on it being non-empty. A slash in the file
    // name would lead into another folder, so it is refused.
    if (!out->Folder[0] || std::strchr(out->FileName, '/')) return false;
    // The upper bounds limit a page side to 14400 * 2400 / 72 = 480000 pixels.
    return out->XResolution <= 2400 && out->YResolution <= 2400 && out->PaperWidth <= 14400 &&
           out->PaperHeight <= 14400;
}

// Paper of 1/72-inch points at a resolution, to the nearest pixel.
int PagePixels(int points, int dotsPerInch) { return int((int64_t(points) * dotsPerInch + 36) / 72); }

// White: the largest value at every depth (the last color of the fixed
// tables, all channels full for deep pixels).
void ClearPage(Surface &s) {
    std::memset(s.pixels, 0xFF, size_t(s.stride * s.height));
}

std::string DocumentPath(const VELK_PRINTER &p, const char *title) {
    std::string folder = p.Folder;
    if (folder.back() != '/') folder += '/';
    // A name fixed in the settings is used as it stands, without looking whether the file exists.
    if (p.FileName[0]) return folder + p.FileName;
    // The document's name and the first number whose file does not exist.
    std::string base = title && *title ? title : "document";
    for (char &c : base)
        if (c == '/') c = '_';
    for (int n = 1; n < 100000; ++n) {
        const std::string path = folder + base + " " + std::to_string(n) + ".pdf";
        struct stat st {};
        // Only ENOENT counts as a free name; another stat error moves on to the next number. When
        // 99999 numbers are used up the empty result makes the start request fail.
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
    }
    return {};
}

// Runs lp with the file, its arguments as they stand; true when it succeeds.
bool Submit(const VELK_PRINTER &p, const std::string &path, const std::string &title) {
    std::string destination = p.Name;
    const char *argv[10];
    int n = 0;
    argv[n++] = "lp";
    // Without a name the -d option is left out and lp picks its own default destination.
    if (!destination.empty()) {
        argv[n++] = "-d";
        argv[n++] = destination.c_str();
    }
    argv[n++] = "-t";
    argv[n++] = title.c_str();
    // Ends the options, so a path that begins with a dash is still read as a file.
    argv[n++] = "--";
    argv[n++] = path.c_str();
    argv[n] = nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets /dev/null for its three standard streams, so lp neither reads the
    // application's input nor writes into its output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "lp", &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated on EINTR. The caller blocks here until lp
    // exits.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A document still open is abandoned first, then the job goes and the pointer is cleared.
void EndPrinterJob(velk_dc *dc) {
    if (dc->printer->in_document) dc->printer->document.Abandon();
    delete dc->printer;
    dc->printer = nullptr;
}

int PrinterResolution(const velk_dc *dc, bool horizontal) {
    return horizontal ? dc->printer->settings.XResolution : dc->printer->settings.YResolution;
}

int PrinterEscape(velk_dc *dc, int request, int inputSize, const void *input) {
    PrinterJob &job = *dc->printer;
    switch (request) {
        case VELK_ESC_STARTDOC: {
            if (job.in_document) return kRefused;
            std::string title;
            if (input && inputSize > 0) {
                const auto *text = static_cast<const char *>(input);
                // The title ends at the first zero byte or at inputSize, whichever comes first, so
                // the input needs no terminator.
                title.assign(text, strnlen(text, size_t(inputSize)));
            }
            job.path = DocumentPath(job.settings, title.c_str());
            if (job.path.empty() || !job.document.Open(job.path.c_str(), title.c_str())) return kRefused;
            job.in_document = true;
            // Whatever was drawn before the start does not reach the first page.
            ClearPage(dc->own);
            return kDone;
        }
        case VELK_ESC_NEWFRAME: {
            if (!job.in_document) return kRefused;
            VELK_COLORREF colors[256];
            if (dc->own.depth <= 8) ValueColors(dc->colors, dc->own.depth, colors);
            // Converts pixels back to points: 1240 pixels at 150 per inch give 595.2.
            const double w = double(dc->own.width) * 72 / job.settings.XResolution;
            const double h = double(dc->own.height) * 72 / job.settings.YResolution;
            const bool ok = job.document.AddPage(dc->own, colors, w, h);
            // The page is cleared even if adding it failed, and the document stays open.
            ClearPage(dc->own);
            return ok ? kDone : kRefused;
        }
        case VELK_ESC_ENDDOC: {
            if (!job.in_document) return kRefused;
            // Cleared before Finish, so a failure there or in Submit still lets a new document
            // start.
            job.in_document = false;
            if (!job.document.Finish()) return kRefused;
            if (job.settings.Submit && !Submit(job.settings, job.path, "VELK GRAPHIC")) return kRefused;
            return kDone;
        }
        case VELK_ESC_ABORTDOC:
            if (!job.in_document) return kRefused;
            job.document.Abandon();
            job.in_document = false;
            return kDone;
        default: return kRefused;
    }
}

}  // namespace velk::platform

using namespace velk::platform;

extern "C" {

void velk_printer_set_default(const VELK_PRINTER *printer) {
    std::lock_guard<std::mutex> hold(g_default_mutex);
    // Null removes the default; the old record stays in g_default but is no longer handed out.
    g_has_default = printer != nullptr;
    if (printer) g_default = *printer;
}

int velk_printer_get_default(VELK_PRINTER *printer) {
    std::lock_guard<std::mutex> hold(g_default_mutex);
    if (g_has_default && printer) *printer = g_default;
    return g_has_default ? 1 : 0;
}

VELK_HDC velk_dc_create_printer(const VELK_PRINTER *printer) {
    if (!printer) return nullptr;
    auto *job = new (std::nothrow) PrinterJob;
    if (!job) return nullptr;
    if (!Complete(*printer, &job->settings)) {
        delete job;
        return nullptr;
    }
    const int w = PagePixels(job->settings.PaperWidth, job->settings.XResolution);
    const int h = PagePixels(job->settings.PaperHeight, job->settings.YResolution);
    VELK_HDC dc = velk_dc_create(w, h, job->settings.BitsPerPixel);
    if (!dc) {
        delete job;
        return nullptr;
    }
    dc->kind = DcKind::kPrinter;
    // From here the context owns the job; the failure paths above have to delete it themselves.
    dc->printer = job;
    ClearPage(dc->own);
    return dc;
}

int velk_dc_escape(VELK_HDC dc, int request, int inputSize, const void *input) {
    if (!dc || !dc->printer) return 0;
    // The document and string work can throw, and an exception must not cross the C interface, so
    // it becomes a refusal.
    try {
        return PrinterEscape(dc, request, inputSize, input);
    } catch (...) {
        return 0;
    }
}

int velk_dc_document_path(VELK_HDC dc, char *path, int size) {
    if (!dc || !dc->printer || !path || size <= 0) return 0;
    const std::string &p = dc->printer->path;
    // The terminator counts too: a path of 10 characters needs a size of 11. A short buffer is
    // refused rather than given a cut path.
    if (p.empty() || p.size() + 1 > size_t(size)) return 0;
    std::memcpy(path, p.c_str(), p.size() + 1);
    return 1;
}

}  // extern "C"
