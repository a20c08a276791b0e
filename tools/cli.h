// Shared pieces of the velk tool: messages, progress, format names, options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "velk.h"

namespace cli {

// Exit codes scripts can test.
enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

// A sentence for a status code ("unknown status" for codes it does not know).
const char *StatusMessage(int status);
// Prints "velk COMMAND: WHAT: MESSAGE (status N)" on stderr; answers kFailed.
int Fail(const char *command, const std::string &what, int status);
int Usage(const char *command, const std::string &problem);

// A progress bar on stderr, drawn only when stderr is a terminal. Begin()
// installs it as the status callback; rows of a load are reported through
// Rows(); End() clears the line and puts the previous callback back.
class Progress {
  public:
    void Begin(const char *label);
    void Percent(int percent);
    void End();
    // A LineCallback that counts rows of an image of `Total` rows.
    static int Rows(BitmapDesc *desc, uint8_t *rows, int count, void *self);

  private:
    const char *label_ = "";
    bool shown_ = false;
    int last_ = -1;
    int rows_ = 0;
    StatusCallback previous_ = nullptr;
};

// Format codes by name and file extension.
struct FormatName {
    const char *name;
    int code;
    const char *extensions;  // space-separated, with the dot
    // Depths the format writes, as bits 1 << depth; 0 when the save itself
    // brings any depth to one the format holds.
    uint64_t depths = 0;
    // Save flags the format is written with besides the palette choice
    // (SAVE_NEW_PAGE: the image becomes the last page of the file).
    int save_flags = 0;
};
// The depth to write a `depth`-bit image in when none is asked for: its
// own when the format holds it, else the deepest the format holds below
// it, else the shallowest above.
int DefaultDepth(const FormatName &format, int depth);
// The quality a format is written at when none is asked for: 25 for the
// JPEG-style formats (about what quality 75 means to other JPEG encoders),
// 0 (the writer's own default) for the others.
int DefaultQuality(int format);
const FormatName *FormatByName(const std::string &name);
const FormatName *FormatByExtension(const std::string &path);
const char *FormatLabel(int code);
std::string FormatNames();

// "640x480" into width and height (both above 0).
bool ParseSize(const std::string &text, int *width, int *height);
bool ParseInt(const std::string &text, int *value);
// A bits-per-pixel value the library knows: 1, 4, 8, 16, 24 or 32.
bool ParseDepth(const std::string &text, int *depth);

// Walks the arguments after the command name: options first or mixed with
// file names, until "--", after which every argument is a file name. A lone
// "-" is a name, not an option.
class Arguments {
  public:
    Arguments(int argc, char **argv) : argc_(argc), argv_(argv) {}
    // The next argument, or null at the end.
    const char *Next();
    // Whether the argument Next() answered is an option (it starts with '-'
    // and comes before "--").
    bool IsOption() const { return option_; }
    // The option's value: the following argument, or null when there is none.
    const char *Value();

  private:
    int argc_;
    char **argv_;
    int i_ = 0;
    bool ended_ = false, option_ = false;
};

int RunInfo(int argc, char **argv);
int RunConvert(int argc, char **argv);
int RunTestCard(int argc, char **argv);
int RunDemo(int argc, char **argv);
int RunRotate(int argc, char **argv);
int RunFlip(int argc, char **argv);
int RunReverse(int argc, char **argv);
int RunFilter(int argc, char **argv);
int RunAdjust(int argc, char **argv);
int RunHistogram(int argc, char **argv);
int RunBatch(int argc, char **argv);
int RunPrint(int argc, char **argv);
int RunScan(int argc, char **argv);
int RunView(int argc, char **argv);

}  // namespace cli
