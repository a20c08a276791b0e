# The source tree keeps its layers: a file includes only headers of its own
# folder's layer or of layers below it (src/README.md draws them), and a
# function answers a status by its STATUS_ name, never a bare negative
# number. Run with -DSOURCE_DIR=<project>/src.
set(layers
  "platform"
  "tables"
  "core"
  "color"
  "process"
  "io"
  "jpeg;noloss;ccitt"
  "cmp;formats"
  "registry"
  "display"
  "twain"
  "window")
set(rank 0)
foreach(layer IN LISTS layers)
  foreach(folder IN LISTS layer)
    set(rank_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.inc)
set(faults "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" own "${file}")
  if(NOT file MATCHES "/")
    continue()  # files directly in src/ (none are expected)
  endif()
  if(NOT DEFINED rank_${own})
    string(APPEND faults "  ${file}: folder ${own}/ has no layer; place it in src/README.md and here\n")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
    if(NOT DEFINED rank_${folder})
      continue()  # not a folder of src/
    endif()
    if(rank_${folder} GREATER rank_${own})
      string(APPEND faults "  ${file}: ${line} (${folder}/ lies above ${own}/)\n")
    endif()
  endforeach()
  file(STRINGS ${SOURCE_DIR}/${file} bare REGEX "return -[0-9]")
  foreach(line IN LISTS bare)
    string(STRIP "${line}" line)
    string(APPEND faults "  ${file}: \"${line}\" (name the status or the sentinel)\n")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "The source tree breaks its layering rules:\n${faults}")
endif()
