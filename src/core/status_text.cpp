// A short English text for every status code, for programs that show the
// reason of a failure to a person (the library itself never prints).
#include "velk.h"

namespace {

// Turns a status code into a fixed English string. The table of code and text pairs is searched
// from the front, and a code without an entry falls through to range tests that give one shared
// text to a whole group. Positive codes and unknown ones end at the last two returns, so every
// call yields a string and none yields null.
struct StatusText {
    StatusCode status;
    const char *text;
};

constexpr StatusText kTexts[] = {
    {STATUS_OK, "done"},
    {STATUS_OUT_OF_MEMORY, "not enough memory or temporary disk space"},
    {STATUS_BITMAP_NOT_ALLOCATED, "the image has no pixels"},
    {STATUS_SEEK_FAILED, "the file points outside its own data"},
    {STATUS_WRITE_FAILED, "could not write the whole file (disk full?)"},
    {STATUS_READ_FAILED, "the file is truncated or unreadable"},
    {STATUS_NO_FILE_NAME, "no file name given"},
    {STATUS_FORMAT_NOT_RECOGNISED, "not an image file of a known format, or a damaged one"},
    {STATUS_OPEN_FAILED, "cannot open the file"},
    {STATUS_EMPTY_SIZE, "the image size is zero or too large"},
    {STATUS_IMAGE_KIND_NOT_SUPPORTED, "this kind of image is not supported"},
    {STATUS_BAD_PARAMETER, "an argument is out of range or not allowed now"},
    {STATUS_CREATE_FAILED, "cannot create the output file"},
    {STATUS_COMPRESSION_NOT_SUPPORTED, "the file uses a compression this build cannot decode"},
    {STATUS_NOT_SUPPORTED, "this format or operation is not supported"},
    {STATUS_BAD_QUALITY, "the quality value is not allowed"},
    {STATUS_BAD_DEPTH, "the format or operation cannot take images of this depth"},
    {STATUS_CODER_NOT_RUNNING, "no compression is running"},
    {STATUS_CODER_BUSY, "a compression is already running"},
    {STATUS_CODER_CANNOT_OPEN, "the compressed file cannot be opened or is too large"},
    {STATUS_CODER_EMPTY_IMAGE, "the image has no rows to compress"},
    {STATUS_NO_STAMP, "the file holds no thumbnail"},
    {STATUS_LIMIT_EXCEEDED, "the image is larger than the limits set for this program"},
    {STATUS_TWAIN_NOT_AVAILABLE, "no scanner source manager is available"},
    {STATUS_TWAIN_NO_SOURCE, "the scanner source was not found"},
    {STATUS_TWAIN_CANCELLED, "cancelled"},
};

}  // namespace

// The pointer leads to a string literal that lives as long as the library stays loaded, so the
// caller must neither free nor change it.
extern "C" VELK_API const char *velk_status_text(StatusCode status) {
    for (const StatusText &t : kTexts)
        if (t.status == status) return t.text;
    // The codes run downwards, so each group is tested from its highest value to its lowest. The
    // loop must come first: a code inside this range with its own entry keeps its own text.
    if (status <= STATUS_CODER_NOT_RUNNING && status >= STATUS_NO_STAMP)
        return "the compressed data is damaged or unsupported";
    if (status <= STATUS_CCITT_BAD_CODE && status >= STATUS_CCITT_BAD_MODE) return "the fax data is damaged";
    if (status <= STATUS_TWAIN_FAILED && status >= STATUS_TWAIN_BAD_DESTINATION)
        return "the scanner reported a failure";
    if (status > STATUS_OK) return "stopped by the program";
    return "unknown status";
}
