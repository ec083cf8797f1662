# cmake -DIN=keys.tsv -DOUT=keys_table.h -P keytable.cmake: the player's
# keys table as a C++ header for the native programs (the page's own keys
# left out), so that what they show of the keys comes from the one table.
include(${CMAKE_CURRENT_LIST_DIR}/keyrows.cmake)
set(out "// Made from tools/zplay/keys.tsv by cmake/keytable.cmake.\n#pragma once\n\n")
string(APPEND out "struct KeyTableRow {\n  const char* action;\n  const char* keys;\n  const char* words;\n  const char* where;\n};\n\n")
string(APPEND out "inline constexpr KeyTableRow kKeyTable[] = {\n")
function(cpp_row action keys words where)
  if(where STREQUAL "page")
    return()  # the page's own: no native program takes it
  endif()
  foreach(v keys words)
    string(REPLACE "\\" "\\\\" ${v} "${${v}}")
    string(REPLACE "\"" "\\\"" ${v} "${${v}}")
  endforeach()
  string(APPEND out "    {\"${action}\", \"${keys}\", \"${words}\", \"${where}\"},\n")
  set(out "${out}" PARENT_SCOPE)
endfunction()
key_rows("${IN}" cpp_row)
string(APPEND out "};\n")
file(WRITE "${OUT}.tmp" "${out}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
