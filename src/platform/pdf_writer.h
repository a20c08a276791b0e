// A PDF writer for printed pages: each page one image at the printer's
// resolution filling the page, run-length coded (PDF 1.4, ISO 32000-1
// section 7.4.5 for the RunLengthDecode filter).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/output_file.h"

namespace velk::platform {

struct Surface;

class PdfDocument {
  public:
    // Starts the file (written beside `path`, in place only when finished).
    bool Open(const char *path, const char *title);
    // Adds a page of widthPoints x heightPoints showing the surface whole;
    // colors[] give the colors of the values of surfaces up to 8 bits.
    bool AddPage(const Surface &surface, const uint32_t *colors, double widthPoints,
                 double heightPoints);
    // Writes the page tree, the catalog and the cross-reference table and
    // puts the file in place.
    bool Finish();
    void Abandon() { file_.Abandon(); }
    int pages() const { return int(page_objects_.size()); }

  private:
    int NewObject();  // records where the next object starts
    bool Put(const std::string &text) { return file_.Write(text.data(), text.size()); }

    OutputFile file_;
    std::string title_;
    std::vector<long long> offsets_;  // by object number - 1
    std::vector<int> page_objects_;
};

// PackBits-style run-length coding as the RunLengthDecode filter reads it:
// a length byte 0-127 copies the next 1-128 bytes, 129-255 repeats the next
// byte 257 - length times, 128 ends the data.
void RunLengthEncode(const uint8_t *data, size_t size, std::vector<uint8_t> *out);

}  // namespace velk::platform
