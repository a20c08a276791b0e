#!/usr/bin/env bash
# The velk tool from a script's point of view: what it prints, what it
# writes and the exit status of each outcome.
set -u
velk=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS DESCRIPTION COMMAND...: runs the command, checks its status.
expect() {
    local want=$1 what=$2
    shift 2
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $what: exit $got, expected $want"; cat "$work/out" "$work/err"
        failures=$((failures + 1))
    fi
}
# contains DESCRIPTION FILE PATTERN
contains() {
    if ! grep -Eq "$3" "$2"; then
        echo "FAIL: $1: no '$3' in:"; cat "$2"
        failures=$((failures + 1))
    fi
}

expect 0 "testcard" "$velk" testcard "$work/card.bmp" --size 200x120
expect 0 "info" "$velk" info "$work/card.bmp"
contains "info line" "$work/out" "card\.bmp +bmp +200 +120 +24 +None +BGR +bottom"
expect 0 "convert to 8 bits" "$velk" convert "$work/card.bmp" "$work/c8.bmp" --depth 8
expect 0 "convert to 4 bits, fixed palette" \
    "$velk" convert "$work/card.bmp" "$work/c4.bmp" --depth 4 --palette fixed --dither stucki
expect 0 "convert to 8 bits, best palette" \
    "$velk" convert "$work/card.bmp" "$work/best.bmp" --depth 8 --palette best
expect 2 "an unknown palette" "$velk" convert "$work/card.bmp" "$work/x.bmp" --palette finest
expect 0 "resize" "$velk" convert "$work/card.bmp" "$work/small.bmp" --resize 50x30 --nearest
expect 0 "OS/2 by name" "$velk" convert "$work/c8.bmp" "$work/os2.out" --format os2bmp
expect 0 "JFIF by extension" "$velk" convert "$work/card.bmp" "$work/card.jpg"
expect 0 "JFIF 2x2 with a quality" "$velk" convert "$work/card.bmp" "$work/q.out" --format jpeg-420 --quality 10
expect 0 "TIFF-JPEG" "$velk" convert "$work/card.bmp" "$work/card.tjp" --format tiff-jpeg-422
expect 0 "compressed file" "$velk" convert "$work/card.bmp" "$work/card.cmp" --quality -3
expect 0 "compressed back to BMP" "$velk" convert "$work/card.cmp" "$work/back.bmp"
expect 0 "info of compressed" "$velk" info "$work/card.jpg" "$work/q.out" "$work/card.tjp" "$work/card.cmp"
contains "JFIF result" "$work/out" "card\.jpg +jpeg +200 +120 +24 "
contains "compressed result" "$work/out" "card\.cmp +cmp +200 +120 +24 "
# batch: a folder of images and one that is not, on two processes
mkdir -p "$work/batch-in"
cp "$work/card.bmp" "$work/batch-in/a.bmp"
cp "$work/c8.bmp" "$work/batch-in/b.bmp"
cp "$work/c4.bmp" "$work/batch-in/c.bmp"
echo "not an image" > "$work/batch-in/notes.txt"
expect 1 "batch with one file that is not an image" \
    "$velk" batch "$work/batch-in" "$work/batch-out" --format png -j 2
for name in a b c; do
    [ -s "$work/batch-out/$name.png" ] || { echo "FAIL: batch wrote no $name.png"; failures=$((failures + 1)); }
done
contains "batch names the failure" "$work/err" "notes\.txt: not an image"
rm "$work/batch-in/notes.txt"
expect 0 "batch of images only, the format named by its extension" \
    "$velk" batch "$work/batch-in" "$work/batch-out2" --format tif
[ -s "$work/batch-out2/a.tif" ] || { echo "FAIL: batch wrote no a.tif"; failures=$((failures + 1)); }
expect 2 "batch without a format" "$velk" batch "$work/batch-in" "$work/batch-out3"
expect 2 "batch with a depth no format has" "$velk" batch "$work/batch-in" "$work/batch-out3" --format bmp --depth 7
expect 0 "batch folders named after --" "$velk" batch --format bmp -- "$work/batch-in" "$work/batch-out4"
if [ -x /usr/bin/djpeg ]; then
    expect 0 "djpeg reads the JFIF" /usr/bin/djpeg -outfile /dev/null "$work/q.out"
fi
expect 0 "info of all" "$velk" info "$work/c8.bmp" "$work/c4.bmp" "$work/small.bmp" "$work/os2.out"
contains "8-bit result" "$work/out" "c8\.bmp +bmp +200 +120 +8 "
contains "4-bit result" "$work/out" "c4\.bmp +bmp +200 +120 +4 "
contains "resized result" "$work/out" "small\.bmp +bmp +50 +30 +24 "
contains "OS/2 result" "$work/out" "os2\.out +bmp +200 +120 +8 "
if [ -x /usr/bin/identify ]; then
    expect 0 "ImageMagick reads the result" /usr/bin/identify "$work/c4.bmp"
    contains "ImageMagick size" "$work/out" "200x120"
fi

# GIF, PCX and DCX, Targa, PICT: written and read back.
expect 0 "GIF by extension" "$velk" convert "$work/card.bmp" "$work/card.gif" --depth 8
expect 0 "GIF back to BMP" "$velk" convert "$work/card.gif" "$work/gif.bmp"
expect 0 "info of GIF" "$velk" info "$work/card.gif"
contains "GIF result" "$work/out" "card\.gif +gif +200 +120 +8 +LZW"
expect 0 "GIF at the depth it holds" "$velk" convert "$work/card.bmp" "$work/x.gif"
expect 1 "GIF at 24 bits" "$velk" convert "$work/card.bmp" "$work/x.gif" --depth 24
contains "GIF depth message" "$work/err" "status -27"
expect 0 "PCX by extension" "$velk" convert "$work/card.bmp" "$work/card.pcx"
expect 0 "DCX page 1" "$velk" convert "$work/card.bmp" "$work/pages.dcx"
expect 0 "DCX page 2" "$velk" convert "$work/small.bmp" "$work/pages.dcx" --depth 4
expect 0 "DCX page 2 read" "$velk" convert "$work/pages.dcx" "$work/page2.bmp" --page 2
expect 0 "info of PCX and the DCX page" "$velk" info "$work/card.pcx" "$work/page2.bmp"
contains "PCX result" "$work/out" "card\.pcx +pcx +200 +120 +24 +Run Length"
contains "second page" "$work/out" "page2\.bmp +bmp +50 +30 +4 "
expect 2 "bad page" "$velk" convert "$work/pages.dcx" "$work/x.bmp" --page 0
expect 0 "Targa by extension" "$velk" convert "$work/card.bmp" "$work/card.tga"
expect 0 "Targa back to BMP" "$velk" convert "$work/card.tga" "$work/tga.bmp"
expect 0 "PICT by extension" "$velk" convert "$work/card.bmp" "$work/card.pct"
expect 0 "PICT back to BMP" "$velk" convert "$work/card.pct" "$work/pct.bmp"
expect 0 "info of Targa and PICT" "$velk" info "$work/card.tga" "$work/card.pct"
contains "Targa result" "$work/out" "card\.tga +tga +200 +120 +24 +None +BGR +bottom"
contains "PICT result" "$work/out" "card\.pct +pict +200 +120 +24 +Run Length"

# MacPaint, GEM IMG, MSP, Sun raster and WPG: to each and back (the
# 1-bit formats reduce the card to black and white on their own).
for ext in mac img msp ras wpg cal eps wmf; do
    expect 0 "convert to .$ext" "$velk" convert "$work/card.bmp" "$work/card.$ext"
    expect 0 "convert from .$ext" "$velk" convert "$work/card.$ext" "$work/from-$ext.bmp"
done
expect 0 "info of the simple formats" "$velk" info "$work/card.mac" "$work/card.ras" "$work/card.wpg"
contains "MacPaint page" "$work/out" "card\.mac +macpaint +576 +720 +1 "
contains "Sun raster keeps the depth" "$work/out" "card\.ras +sun +200 +120 +24 "
contains "WPG holds at most 8 bits" "$work/out" "card\.wpg +wpg +200 +120 +8 "

# Fax files and the 1-bit format: written at 1 bit, read back.
for name in fax-g3 fax-g4 ioca-g3 ioca-g4 cmp-1bit; do
    expect 0 "convert to $name" "$velk" convert "$work/card.bmp" "$work/card.$name" --format "$name"
    expect 0 "convert from $name" "$velk" convert "$work/card.$name" "$work/from-$name.bmp"
done
expect 0 "info of the fax files" "$velk" info "$work/card.fax-g4" "$work/card.ioca-g3" "$work/card.cmp-1bit"
contains "paged fax width cut to 16" "$work/out" "card\.fax-g4 +fax-g4 +192 +120 +1 +CCITT Group 4 Fax"
contains "IOCA" "$work/out" "card\.ioca-g3 +ioca-g3 +200 +120 +1 +CCITT Group 3 Fax"
contains "1-bit format" "$work/out" "card\.cmp-1bit +cmp +200 +120 +1 +VELK"

# Failures: a message on stderr and a status scripts can tell apart.
expect 1 "missing input" "$velk" convert "$work/none.bmp" "$work/x.bmp"
contains "missing input message" "$work/err" "cannot open the file \(status -10\)"
printf 'not an image' >"$work/text.bmp"
expect 1 "unrecognised input" "$velk" info "$work/text.bmp"
contains "unrecognised message" "$work/err" "status -9"
# Every format the tool names is written now; a lossless stream is one the
# library identifies but does not load.
printf 'VKNO\001\000\000\000\001\000\000\000\030\000\000\000\000\000\000\000\000\000\000\000\001\000\000\000\000\000' >"$work/s.vkno"
expect 1 "format without a reader" "$velk" convert "$work/s.vkno" "$work/x.bmp"
contains "not supported message" "$work/err" "status -16"
expect 1 "depth the format refuses" "$velk" convert "$work/card.bmp" "$work/x.bmp" --depth 16
contains "bad depth message" "$work/err" "status -27"
expect 2 "no arguments" "$velk"
expect 2 "unknown command" "$velk" paint
expect 2 "unknown option" "$velk" convert "$work/card.bmp" "$work/x.bmp" --sharpen
expect 2 "unknown extension" "$velk" convert "$work/card.bmp" "$work/x.qqq"
expect 2 "bad size" "$velk" convert "$work/card.bmp" "$work/x.bmp" --resize 10by10
expect 2 "unknown dithering" "$velk" convert "$work/card.bmp" "$work/x.bmp" --dither blur
expect 2 "an option info does not know" "$velk" info --bogus "$work/card.bmp"
expect 2 "a depth no format has" "$velk" convert "$work/card.bmp" "$work/x.bmp" --depth 7
expect 2 "a testcard depth no format has" "$velk" testcard "$work/x.bmp" --depth 7
expect 2 "an option without its value" "$velk" convert "$work/card.bmp" "$work/x.bmp" --quality
# A refused quality leaves an existing output as it was, and makes none.
printf 'keep me' >"$work/kept.jpg"
expect 1 "a refused quality" "$velk" convert "$work/card.bmp" "$work/kept.jpg" --quality 0
contains "refused quality message" "$work/err" "status -36"
contains "the old output is kept" "$work/kept.jpg" "^keep me$"
expect 1 "a refused quality, no old output" "$velk" convert "$work/card.bmp" "$work/none.jpg" --quality 0
[ -e "$work/none.jpg" ] && { echo "FAIL: a refused save left a file"; failures=$((failures + 1)); }
# A file cut inside its header describes no image.
head -c 20 "$work/card.jpg" >"$work/cut.jpg"
expect 1 "a JPEG cut before its frame" "$velk" info "$work/cut.jpg"
# After -- every argument is a file name, also one that starts with '-'.
expect 0 "testcard named after --" "$velk" testcard --size 20x10 -- "$work/-dash.bmp"
velk_path=$(realpath "$velk")
(cd "$work" && "$velk_path" info -- -dash.bmp >out 2>err)
[ $? -eq 0 ] || { echo "FAIL: info of a name after --"; failures=$((failures + 1)); }
contains "info after --" "$work/out" "^-dash\.bmp +bmp +20 +10 "
expect 0 "convert names after --" "$velk" convert --depth 8 -- "$work/-dash.bmp" "$work/-d8.bmp"
# TIFF: compressions, appended pages, one info line per page, a page read.
expect 0 "tiff, lzw" "$velk" convert "$work/card.bmp" "$work/pages.tif" --compression lzw
expect 0 "append g4" "$velk" convert "$work/card.bmp" "$work/pages.tif" --compression g4 --append
expect 0 "append packbits" "$velk" convert "$work/c8.bmp" "$work/pages.tif" --compression packbits --append
expect 0 "info of pages" "$velk" info "$work/pages.tif"
contains "first page" "$work/out" "pages\.tif +tiff +200 +120 +24 +LZW .* 1/3$"
contains "second page" "$work/out" "pages\.tif +tiff +200 +120 +1 +CCITT Group 4 Fax .* 2/3$"
contains "third page" "$work/out" "pages\.tif +tiff +200 +120 +8 +Run Length .* 3/3$"
expect 0 "page 2 read" "$velk" convert "$work/pages.tif" "$work/p2.bmp" --page 2
expect 0 "info of page 2" "$velk" info "$work/p2.bmp"
contains "page 2 is the fax page" "$work/out" "p2\.bmp +bmp +200 +120 +1 "
expect 2 "compression of a BMP" "$velk" convert "$work/card.bmp" "$work/x.bmp" --compression lzw
expect 2 "unknown compression" "$velk" convert "$work/card.bmp" "$work/x.tif" --compression zip
expect 2 "page 0" "$velk" convert "$work/pages.tif" "$work/x.bmp" --page 0
for command in info convert testcard; do
    expect 0 "$command --help" "$velk" "$command" --help
    contains "$command usage" "$work/out" "usage: velk $command"
done

# Processing: turns, mirrors, filters, adjustments and histograms.
expect 0 "rotate 90" "$velk" rotate "$work/card.bmp" "$work/r90.bmp" 90
expect 0 "rotate -17.5 keeping the size" "$velk" rotate "$work/card.bmp" "$work/r17.bmp" -17.5 --keep-size --fill 00ff00
expect 0 "rotate 17 growing" "$velk" rotate "$work/card.bmp" "$work/g17.bmp" 17
expect 0 "info of turns" "$velk" info "$work/r90.bmp" "$work/r17.bmp" "$work/g17.bmp"
contains "quarter turn swaps the sides" "$work/out" "r90\.bmp +bmp +120 +200 +24 "
contains "kept size" "$work/out" "r17\.bmp +bmp +200 +120 +24 "
contains "grown size" "$work/out" "g17\.bmp +bmp +225 +172 +24 "
expect 0 "flip" "$velk" flip "$work/card.bmp" "$work/f1.bmp"
expect 0 "flip back" "$velk" flip "$work/f1.bmp" "$work/f2.bmp"
expect 0 "flip twice is the card" cmp "$work/card.bmp" "$work/f2.bmp"
expect 0 "reverse" "$velk" reverse "$work/c4.bmp" "$work/m1.bmp"
expect 0 "reverse back" "$velk" reverse "$work/m1.bmp" "$work/m2.bmp"
expect 0 "reverse twice is the 4-bit card" cmp "$work/c4.bmp" "$work/m2.bmp"
for kind in "median" "median 5" "average 4" "sharpen" "sharpen -400" "emboss 800 --direction 5" \
            "noise 300 --channel red" "mosaic 16"; do
    # shellcheck disable=SC2086
    expect 0 "filter $kind" "$velk" filter "$work/card.bmp" "$work/filtered.bmp" $kind
done
expect 0 "filter of a palette image" "$velk" filter "$work/c8.bmp" "$work/f8.bmp" median
expect 0 "info of filtered" "$velk" info "$work/f8.bmp"
contains "palette image stays 8-bit" "$work/out" "f8\.bmp +bmp +200 +120 +8 "
expect 0 "adjust" "$velk" adjust "$work/card.bmp" "$work/adj.bmp" --gamma 1.8 --contrast -200 \
    --intensity 50 --hue -30 --saturation 400 --invert --posterize 4 --equalize --stretch
expect 0 "histogram" "$velk" histogram "$work/card.bmp"
contains "histogram chart" "$work/out" "^ *0- *7 \|#* +[0-9]+$"
expect 0 "histogram numbers" "$velk" histogram "$work/card.bmp" --raw --channel blue
if [ "$(wc -l <"$work/out")" -ne 256 ]; then echo "FAIL: --raw prints 256 levels"; failures=$((failures + 1)); fi
expect 2 "rotate without an angle" "$velk" rotate "$work/card.bmp" "$work/x.bmp"
expect 2 "bad fill" "$velk" rotate "$work/card.bmp" "$work/x.bmp" 10 --fill red
expect 2 "unknown filter" "$velk" filter "$work/card.bmp" "$work/x.bmp" blur
expect 2 "filter size out of range" "$velk" filter "$work/card.bmp" "$work/x.bmp" median 0
expect 2 "adjust without an adjustment" "$velk" adjust "$work/card.bmp" "$work/x.bmp"
expect 2 "adjust out of range" "$velk" adjust "$work/card.bmp" "$work/x.bmp" --contrast 2000
expect 2 "histogram of two files" "$velk" histogram "$work/card.bmp" "$work/c8.bmp"
expect 1 "rotate of a missing file" "$velk" rotate "$work/none.bmp" "$work/x.bmp" 10
contains "missing file message" "$work/err" "status -10"
for command in rotate flip reverse filter adjust histogram; do
    expect 0 "$command --help" "$velk" "$command" --help
    contains "$command usage" "$work/out" "usage: velk $command"
done

# Printing: one page written as PDF, fitted or at a resolution.
expect 0 "print fitted" "$velk" print "$work/card.bmp" --to "$work/card.pdf"
expect 0 "print at 96 dpi" "$velk" print "$work/card.bmp" --to "$work/small.pdf" --dpi 96
expect 2 "print without --to" "$velk" print "$work/card.bmp"
expect 2 "print --fit and --dpi" "$velk" print "$work/card.bmp" --to "$work/x.pdf" --fit --dpi 96
expect 1 "print a missing file" "$velk" print "$work/none.bmp" --to "$work/none.pdf"
[ -e "$work/none.pdf" ] && { echo "FAIL: a failed print left a file"; failures=$((failures + 1)); }
if command -v pdfinfo >/dev/null; then
    expect 0 "pdfinfo reads the page" pdfinfo "$work/card.pdf"
    contains "one page" "$work/out" "Pages: +1"
    contains "A4 page" "$work/out" "Page size: +59[45].* x 84[12].* pts"
    contains "document name" "$work/out" "VELK GRAPHIC"
fi

# Scanning: the scripted test source of the build tree, and SANE's virtual
# test device in test mode only (never the system's SANE configuration).
expect 0 "scan list" "$velk" scan --list --test
contains "scripted source listed" "$work/out" "^Scripted$"
expect 0 "scan from the scripted source" "$velk" scan "$work/scan.bmp" --source Scripted --test
expect 0 "info of the scan" "$velk" info "$work/scan.bmp"
contains "scanned image" "$work/out" "scan\.bmp +bmp +16 +8 +24 "
expect 1 "scan from a source not installed" "$velk" scan "$work/none.bmp" --source "no such source" --test
[ -e "$work/none.bmp" ] && { echo "FAIL: a failed scan left a file"; failures=$((failures + 1)); }
expect 2 "scan in an unknown mode" "$velk" scan "$work/x.bmp" --mode sepia --test
expect 2 "scan without a file" "$velk" scan --test
if grep -q "^test:0$" <("$velk" scan --list --test 2>/dev/null); then
    expect 0 "scan gray from the test device" "$velk" scan "$work/gray.bmp" --source test:0 --dpi 25 --mode gray --test
    expect 0 "info of the gray scan" "$velk" info "$work/gray.bmp"
    contains "25 dpi gray page" "$work/out" "gray\.bmp +bmp +78 +98 +8 "
    expect 0 "three pages from the feeder" "$velk" scan "$work/page-%d.png" --source test:0 --dpi 20 --count 3 --test
    for n in 1 2 3; do
        [ -s "$work/page-$n.png" ] || { echo "FAIL: page $n was not saved"; failures=$((failures + 1)); }
    done
else
    echo "cli: SKIP scans of the SANE test device (no SANE source or device)"
fi

# JPEG files: a smooth resize of a JFIF file, at a quarter and by
# resampling the rest of the way from an eighth.
expect 0 "JFIF resized to a quarter" "$velk" convert "$work/card.jpg" "$work/quarter.bmp" --resize 50x30
expect 0 "JFIF resized further" "$velk" convert "$work/card.jpg" "$work/tiny.bmp" --resize 12x7
expect 0 "info of resized JFIF" "$velk" info "$work/quarter.bmp" "$work/tiny.bmp"
contains "quarter size" "$work/out" "quarter\.bmp +bmp +50 +30 +24 "
contains "resampled size" "$work/out" "tiny\.bmp +bmp +12 +7 +24 "
# A camera's orientation (Exif, a quarter turn back) applied on request,
# the resize naming the upright size.
{ head -c 2 "$work/card.jpg"
  printf '\377\341\000\042Exif\000\000II*\000\010\000\000\000\001\000\022\001\003\000\001\000\000\000\006\000\000\000\000\000\000\000'
  tail -c +3 "$work/card.jpg"; } > "$work/turned.jpg"
expect 0 "auto-orient" "$velk" convert "$work/turned.jpg" "$work/upright.bmp" --auto-orient
expect 0 "auto-orient and resize" "$velk" convert "$work/turned.jpg" "$work/upright-small.bmp" --auto-orient --resize 30x50
expect 0 "stored as it is" "$velk" convert "$work/turned.jpg" "$work/stored.bmp"
expect 0 "info of oriented" "$velk" info "$work/upright.bmp" "$work/upright-small.bmp" "$work/stored.bmp"
contains "upright size" "$work/out" "upright\.bmp +bmp +120 +200 +24 "
contains "upright resized" "$work/out" "upright-small\.bmp +bmp +30 +50 +24 "
contains "stored size" "$work/out" "stored\.bmp +bmp +200 +120 +24 "

expect 2 "view without a file" "$velk" view
expect 2 "view with a bad zoom" "$velk" view --zoom 0 "$work/card.bmp"
expect 1 "view without a display" env DISPLAY= "$velk" view "$work/card.bmp"
contains "view says there is no display" "$work/err" "no display"

[ "$failures" -eq 0 ] && echo "cli: all checks passed"
exit $((failures > 0))
