// Lossless data coder on a photograph, side by side with PNG (Pillow, timed
// inside Python) and xz -6 of the raw pixels: sizes, speeds and ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "velk.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures size and speed of a lossless coder against PNG and xz on the same raw pixels, once in
// color and once in gray. djpeg produces a netpbm file, ReadPnm loads it, and the bare pixels are
// written out for the external tools. Compress pushes rows in and gathers the stream through
// Collect; Decompress pulls that stream through Feed and must reproduce the pixels exactly. The
// coder calls take no handle, so one direction has to be ended before the other starts. Best times
// go into Figures, and Report sets each rival against our own.
struct Raw {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

// Binary netpbm (P5 or P6, maximum 255) as djpeg writes it.
bool ReadPnm(const std::string &path, Raw *raw) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> raw->width >> raw->height >> maxval;
    // Skips the one whitespace byte after the maximum value. The pixels follow directly and may
    // themselves contain bytes that look like whitespace, so formatted extraction must not be used
    // to skip it.
    in.get();
    if (!in || maxval != 255 || (magic != "P5" && magic != "P6")) return false;
    raw->channels = magic == "P6" ? 3 : 1;
    raw->pixels.resize(size_t(raw->width) * raw->height * raw->channels);
    in.read(reinterpret_cast<char *>(raw->pixels.data()), std::streamsize(raw->pixels.size()));
    return bool(in);
}

bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Appends each finished block to the vector whose address travels through the user value. The
// coder's buffer is reused, so the bytes have to be copied out here.
int Collect(uint8_t *buffer, int32_t count, intptr_t user) {
    auto *out = reinterpret_cast<std::vector<uint8_t> *>(user);
    out->insert(out->end(), buffer, buffer + count);
    return 1;
}

struct Input {
    const std::vector<uint8_t> *bytes;
    size_t read;
};

int Feed(uint8_t *buffer, int32_t size, intptr_t user) {
    auto *in = reinterpret_cast<Input *>(user);
    size_t left = in->bytes->size() - in->read, n = std::min<size_t>(left, size_t(size));
    std::copy_n(in->bytes->data() + in->read, n, buffer);
    // Past the end of the stream the rest of the buffer is filled with zeros and the call still
    // succeeds. A 70000-byte stream read in 65536-byte blocks gives 4464 real bytes and 61072
    // zeros in the second call.
    std::fill(buffer + n, buffer + size, 0);
    in->read += n;
    return 1;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The compressing and decompressing loops both step by this many rows, and it also sets the block
// size given to the start calls. All of these have to agree.
constexpr int kRowsPerCall = 16;
constexpr int kBufferBytes = 1 << 16;

double Compress(const Raw &raw, std::vector<uint8_t> *stream) {
    BitmapDesc d;
    VELK_InitBitmap(&d, raw.width, raw.height, raw.channels * 8);
    if (raw.channels == 1) d.Flags |= GRAY_PALETTE;
    d.Order = ORDER_RGB;
    std::vector<uint8_t> buffer(kBufferBytes);
    const int row_bytes = raw.width * raw.channels;
    // Collect appends, so without this the output of earlier runs would stay in front and inflate
    // the size.
    stream->clear();
    auto start = Clock::now();
    if (VELK_StartCompressData(&d, Collect, row_bytes * kRowsPerCall, kBufferBytes, buffer.data(), 0, nullptr,
                               reinterpret_cast<intptr_t>(stream)) != STATUS_OK)
        return -1;
    for (int y = 0; y < raw.height; y += kRowsPerCall) VELK_CompressData(raw.pixels.data() + size_t(y) * row_bytes);
    VELK_EndCompressData();
    // The clock is read after the end call, so whatever the coder writes while finishing is part
    // of the time.
    return Seconds(start);
}

double Decompress(const Raw &raw, const std::vector<uint8_t> &stream, std::vector<uint8_t> *pixels) {
    BitmapDesc d;
    VELK_InitBitmap(&d, raw.width, raw.height, raw.channels * 8);
    std::vector<uint8_t> buffer(kBufferBytes);
    const int row_bytes = raw.width * raw.channels;
    // Leaves 16 spare rows, because the loop hands out whole blocks. For a height of 100 the last
    // call starts at row 96 and its block reaches to row 112, which is 12 rows beyond the picture.
    pixels->assign(raw.pixels.size() + size_t(row_bytes) * kRowsPerCall, 0);
    Input in{&stream, 0};
    int32_t extra = 0;
    auto start = Clock::now();
    if (VELK_StartDecompressData(&d, Feed, kBufferBytes, buffer.data(), row_bytes * kRowsPerCall, &extra, nullptr,
                                 reinterpret_cast<intptr_t>(&in)) != STATUS_OK)
        return -1;
    for (int y = 0; y < raw.height; y += kRowsPerCall)
        if (VELK_DecompressData(pixels->data() + size_t(y) * row_bytes) != STATUS_OK) return -1;
    VELK_EndDecompressData();
    double seconds = Seconds(start);
    // Drops the spare rows so that the caller can compare the result with the original as whole
    // vectors.
    pixels->resize(raw.pixels.size());
    return seconds;
}

// Wall time of a shell command (its start-up is small beside the work).
double TimeCommand(const std::string &command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(start);
}

struct Figures {
    size_t bytes = 0;
    double encode = 0, decode = 0;  // seconds, best of the runs
};

// The first ratio is compressed size over raw size, so lower is better. In the comparison, a size
// factor below 1 means our output is smaller, while a speed factor above 1 means ours is faster:
// 2.0 s for the rival and 0.5 s for ours prints x4.00.
void Report(const char *name, const Figures &f, size_t raw, const Figures &ours) {
    const double mb = double(raw) / 1e6;
    std::printf("  %-14s %10zu bytes  ratio %.3f  encode %7.1f MB/s  decode %7.1f MB/s", name, f.bytes,
                double(f.bytes) / double(raw), mb / f.encode, mb / f.decode);
    // Compares addresses, not values: our own row is passed as both arguments and gets no
    // comparison with itself.
    if (&f != &ours)
        std::printf("  | ours: size x%.3f, encode x%.2f, decode x%.2f", double(ours.bytes) / double(f.bytes),
                    f.encode / ours.encode, f.decode / ours.decode);
    std::printf("\n");
}

}  // namespace

int main() {
    const std::string photo = std::string(VELK_SHARED_DIR) + "/photos/slrindoor.jpg";
    // The shell returns 0 when both tools are found, so a nonzero result means one is absent. That
    // ends the benchmark as skipped, with exit code 0.
    if (access(photo.c_str(), R_OK) != 0 || std::system("command -v djpeg >/dev/null && command -v xz >/dev/null")) {
        std::printf("skipped: needs %s, djpeg and xz\n", photo.c_str());
        return 0;
    }
    char dir_template[] = "/tmp/velk-noloss-bench-XXXXXX";
    const char *dir_made = mkdtemp(dir_template);
    if (!dir_made) return 1;
    const std::string dir = dir_made;
    const int runs = 3;
    // Pillow is optional; without it the PNG row is left out and the rest still runs.
    const bool have_pillow = std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    int status = 0;

    for (const char *kind : {"color", "gray"}) {
        const bool gray = std::string(kind) == "gray";
        const std::string pnm = dir + "/photo.pnm", raw_path = dir + "/photo.raw";
        if (std::system(("djpeg " + std::string(gray ? "-grayscale " : "") + "-outfile " + pnm + " '" + photo + "'")
                            .c_str()) != 0)
            return 1;
        Raw raw;
        if (!ReadPnm(pnm, &raw) || !WriteBytes(raw_path, raw.pixels)) return 1;
        std::printf("%s %dx%d, %zu raw bytes, best of %d runs, one thread\n", kind, raw.width, raw.height,
                    raw.pixels.size(), runs);

        Figures ours;
        std::vector<uint8_t> stream, back;
        for (int i = 0; i < runs; ++i) {
            double e = Compress(raw, &stream), d = Decompress(raw, stream, &back);
            // Speed is worth nothing if the pixels do not come back exactly, so each run is
            // checked, outside the timed sections. A mismatch makes the program exit with 1.
            if (e < 0 || d < 0 || back != raw.pixels) {
                std::printf("  lossless coder FAILED the round trip\n");
                status = 1;
                break;
            }
            // Figures start at 0, which a plain minimum would keep forever, so the first run
            // assigns and later runs take the smaller value.
            ours.encode = i ? std::min(ours.encode, e) : e;
            ours.decode = i ? std::min(ours.decode, d) : d;
        }
        ours.bytes = stream.size();
        Report("lossless coder", ours, raw.pixels.size(), ours);

        if (have_pillow) {
            // Pillow times its own PNG coding (default level 6) in-process.
            const std::string script = dir + "/png.py";
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the script before Python is started on it.
            std::ofstream(script) << "import io, sys, time\nfrom PIL import Image\n"
                                     "w, h, mode, path, runs = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], "
                                     "sys.argv[4], int(sys.argv[5])\n"
                                     "im = Image.frombytes(mode, (w, h), open(path, 'rb').read())\n"
                                     "enc = dec = 1e9\n"
                                     "for _ in range(runs):\n"
                                     "    t = time.perf_counter(); b = io.BytesIO(); im.save(b, 'PNG'); "
                                     "enc = min(enc, time.perf_counter() - t)\n"
                                     "    data = b.getvalue(); t = time.perf_counter(); "
                                     "Image.open(io.BytesIO(data)).load(); dec = min(dec, time.perf_counter() - t)\n"
                                     "print(len(data), enc, dec)\n";
            const std::string out = dir + "/png.txt";
            // The argument order must match the sys.argv indexes in the script: width, height,
            // mode, path, runs.
            std::string cmd = "/usr/bin/python3 " + script + " " + std::to_string(raw.width) + " " +
                              std::to_string(raw.height) + (gray ? " L " : " RGB ") + raw_path + " " +
                              std::to_string(runs) + " > " + out;
            Figures png;
            // Reads the three printed values in order: size, encoding seconds, decoding seconds.
            // If the command or the parsing fails, the PNG row is dropped.
            if (std::system(cmd.c_str()) == 0 && (std::ifstream(out) >> png.bytes >> png.encode >> png.decode))
                Report("PNG (Pillow)", png, raw.pixels.size(), ours);
        }

        Figures xz;
        for (int i = 0; i < runs; ++i) {
            // xz is timed as a whole process, including reading the raw file and writing the
            // result. The decoding below reads the .xz made here, so the order matters.
            double e = TimeCommand("xz -6 -T1 -k -c " + raw_path + " > " + raw_path + ".xz");
            double d = TimeCommand("xz -d -T1 -c " + raw_path + ".xz > /dev/null");
            xz.encode = i ? std::min(xz.encode, e) : e;
            xz.decode = i ? std::min(xz.decode, d) : d;
        }
        // Opening at the end makes tellg return the file size without reading the contents.
        std::ifstream xz_file(raw_path + ".xz", std::ios::binary | std::ios::ate);
        xz.bytes = size_t(xz_file.tellg());
        Report("xz -6", xz, raw.pixels.size(), ours);
    }
    // Removes the directory with the script and the intermediate files of both passes, which reuse
    // the same names.
    std::system(("rm -rf '" + dir + "'").c_str());
    return status;
}
