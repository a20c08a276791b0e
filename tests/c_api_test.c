/* A C99 program that includes only the public header and links the shared
 * library: every bitmap-core call is reachable and behaves from C. */
#include <stdio.h>
#include <string.h>

#include "velk.h"

/* Calls the bitmap functions in sequence on a few small bitmaps and checks their return values and
   visible effects. CHECK counts failures and carries on, so one run reports them all, and main
   turns the count into the exit status. */
static int failures;
#define CHECK(cond)                                                  \
    do {                                                             \
        if (!(cond)) {                                               \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                              \
        }                                                            \
    } while (0)

static int seen_percent;
static int on_progress(int percent) {
    seen_percent = percent;
    return 1;
}

int main(void) {
    BitmapDesc a, b, c;
    VersionInfo version;
    unsigned char row[64];
    StatusCallback previous;

    CHECK(VELK_VersionInfo(&version) == STATUS_OK);
    CHECK(version.MajorNumber == 5 && version.MinorNumber == 0);
    CHECK(VELK_InitBitmap(&a, 10, 4, 24) == STATUS_OK);
    /* Ten 24-bit pixels need 30 bytes, and the line is padded to 32; four lines make 128. */
    CHECK(a.BytesPerLine == 32 && a.Size == 128);
    CHECK(VELK_AllocateBitmap(&a, MEMKIND_GLOBAL) == STATUS_OK);
    /* The row calls below run between this access and its release. */
    VELK_AccessBitmap(&a);
    memset(row, 0x5A, sizeof row);
    CHECK(VELK_PutBitmapRow(&a, row, 1, 30) == 30);
    CHECK(VELK_GetBitmapRowCol(&a, row, 1, 2, 6) == 6 && row[0] == 0x5A);
    CHECK(VELK_PutBitmapRowCol(&a, row, 2, 1, 3) == 3);
    CHECK(VELK_GetBitmapRow(&a, row, 3, 0) == 0);
    VELK_ReleaseBitmap(&a);
    CHECK(VELK_PutPixelColor(&a, 0, 0, 0x00112233) == STATUS_OK);
    CHECK(VELK_GetPixelColor(&a, 0, 0) == 0x00112233);
    CHECK(VELK_ChangeBitmapHeight(&a, 6) == STATUS_OK && a.Height == 6);

    previous = VELK_SetStatusCallBack(on_progress);
    /* The callback keeps only the latest percentage, so 100 means the last report was completion. */
    CHECK(VELK_FillBitmap(&a, 0x000000FF) == STATUS_OK && seen_percent == 100);
    CHECK(VELK_ClearBitmap(&a) == STATUS_OK);
    /* Restores the earlier callback and checks that the setter returns the one it replaces. */
    CHECK(VELK_SetStatusCallBack(previous) == on_progress);

    CHECK(VELK_CopyBitmap(&b, &a) == STATUS_OK);
    CHECK(VELK_CopyBitmapData(&b, &a) == STATUS_OK);
    CHECK(VELK_CopyBitmapRect(&c, &a, 1, 1, 4, 2) == STATUS_OK && c.Width == 4);
    VELK_FreeBitmap(&c);
    VELK_CopyBitmapHandle(&c, &b);
    CHECK(c.Storage == b.Storage);
    /* Handle c shares b's storage, so only b is freed; freeing c as well would release it twice. */
    VELK_FreeBitmap(&b);
    VELK_FreeBitmap(&a);

    CHECK(VELK_CreateBitmap(&a, MEMKIND_DISK, 9, 3, 1, ORDER_RGB, NULL, TOP_LEFT) == STATUS_OK);
    CHECK((a.Flags & DISK) != 0);
    VELK_FreeBitmap(&a);
    CHECK(VELK_CreateVelkDC(0) == 0);

    if (failures) fprintf(stderr, "%d failure(s)\n", failures);
    /* Reduces the count to 0 or 1, since a raw count of 256 could wrap to a successful exit
       status. */
    return failures != 0;
}
