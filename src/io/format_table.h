// The format dispatch table: one row per FMT_ code with the format's entry
// points. Formats plug in by adding or filling their row.
#pragma once

#include <span>

#include "io/codec_contract.h"
#include "io/probe.h"

namespace velk::io {

struct FormatEntry {
    int format;      // FMT_ code
    ProbeFn probe;   // null when another row's probe reports the code, or none can
    // Null columns answer -16 from the load and save pipelines.
    FormatReader read = nullptr;            // rows in file order (VELK_Load<Format>File)
    WholeImageReader read_whole = nullptr;  // the whole image at once, for formats that
                                            // need it or offer it (GIF, WMF)
    FormatWriter write = nullptr;           // the FormatWriter contract
};

// Rows in the order detection tries their probes: strong signatures first,
// the scan for JPEG markers late, headerless formats last.
std::span<const FormatEntry> FormatTable();

// The row of a format code, or null.
const FormatEntry *FindFormat(int format);

}  // namespace velk::io
