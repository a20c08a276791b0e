// The format dispatch table: one row per FMT_ code with the format's entry
// points and, as columns, what is special about the format. Formats plug in
// by adding or filling their row (src/registry/format_table.cpp); the load
// and save pipelines know a format only through its row.
#pragma once

#include <span>

#include "io/codec_contract.h"
#include "io/probe.h"

namespace velk::io {

// What the save pipeline makes of the bitmap before the writer runs.
enum class SaveShape : uint8_t {
    kAsAsked,      // the depth asked for
    kGray,         // an 8-bit gray copy, whatever depth was asked
    kGrayAt8Bits,  // an 8-bit gray copy when 8 bits are asked
    kDeep,         // 24 bits, whatever depth was asked
};

// When the load pipeline runs a row that has both readers through its
// whole-image reader instead of its row reader.
enum class WholeFirst : uint8_t {
    kOnRequest,             // only when the caller asks (LOAD_WHOLE_FIRST)
    kOnRequestOrDithering,  // also when every row is to be dithered, since error
                            // diffusion needs the rows in stored order and a row
                            // reader may deliver them otherwise (interlaced GIF)
};

struct FormatEntry {
    int format;      // FMT_ code
    ProbeFn probe;   // null when another row's probe reports the code, or none can
    // Null columns answer STATUS_NOT_SUPPORTED from the load and save pipelines.
    FormatReader read = nullptr;            // rows in file order (VELK_Load<Format>File)
    WholeImageReader read_whole = nullptr;  // the whole image at once, for formats that
                                            // need it or offer it (GIF, WMF)
    FormatWriter write = nullptr;           // the FormatWriter contract

    // What is special about the format.
    WholeFirst whole_first = WholeFirst::kOnRequestOrDithering;
    // The reader reduces rows to the fixed 256-color palette itself (ordered
    // dithering) when 8 bits are asked for and the pipeline would dither.
    bool reduces_to_fixed_palette = false;
    SaveShape save_shape = SaveShape::kAsAsked;
    // The one picture size the format stores; VELK_SaveBitmap resizes a
    // bitmap of another size to it first. 0: any size.
    int page_width = 0, page_height = 0;
    // Whether the file can hold the image its information describes,
    // answered before the load pipeline allocates anything: 1, or the
    // reader's code for it (STATUS_READ_FAILED for uncompressed rows the
    // file is too short for, STATUS_LIMIT_EXCEEDED for coded data far too
    // small for the image it claims). Null: nothing to check.
    StatusCode (*check_load)(const ImageFileInfo &info) = nullptr;
    // The arguments the writer would refuse, answered before the save
    // pipeline converts or opens anything; null: the writer checks them.
    SaveArgumentCheck check_save = nullptr;
    // The writer adds a page to an existing file under the page flag, so a
    // save starts from a copy of the target (io/save_target.h).
    bool appends = false;
    // The row reader at a reduced size, for loads that want the image
    // smaller (velk_load_resized); null: such loads read it whole.
    ScaledReader read_scaled = nullptr;
};

// Rows in the order detection tries their probes: strong signatures first,
// the scan for JPEG markers late, headerless formats last.
std::span<const FormatEntry> FormatTable();

// The row of a format code, or null.
const FormatEntry *FindFormat(int format);

}  // namespace velk::io
