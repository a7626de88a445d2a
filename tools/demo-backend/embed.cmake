# cmake -DOUTPUT=header.h -DINPUTS="name=file|..." -P embed.cmake
# Writes the files as byte arrays, so that the pages stay real files in the
# source tree and no text needs quoting.
set(content "// Generated from tools/demo-backend; do not edit.\n#pragma once\n#include <string_view>\n\n")
string(REPLACE "|" ";" entries "${INPUTS}")
foreach(entry IN LISTS entries)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND content "inline constexpr char ${name}_bytes[] = {${bytes}};\n")
  string(APPEND content "inline constexpr std::string_view ${name}{${name}_bytes, sizeof ${name}_bytes};\n\n")
endforeach()
file(WRITE "${OUTPUT}" "${content}")
