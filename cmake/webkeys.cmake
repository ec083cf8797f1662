# cmake -DIN=keys.tsv -DOUT=keys.js -P webkeys.cmake: the player's keys
# table as a script for the web page (window.zplayKeys), without zplay's
# own keys.
include(${CMAKE_CURRENT_LIST_DIR}/keyrows.cmake)
set(out "// Made from tools/zplay/keys.tsv by cmake/webkeys.cmake.\nwindow.zplayKeys = [\n")
function(web_row action keys words where)
  if(where STREQUAL "zplay")
    return()  # zplay's own: the page does not take it
  endif()
  string(REPLACE "\\" "\\\\" keys "${keys}")
  string(REPLACE "\"" "\\\"" keys "${keys}")
  string(REPLACE "\"" "\\\"" words "${words}")
  string(REPLACE " " "\", \"" keys "${keys}")
  string(APPEND out "  { action: \"${action}\", keys: [\"${keys}\"], words: \"${words}\", where: \"${where}\" },\n")
  set(out "${out}" PARENT_SCOPE)
endfunction()
key_rows("${IN}" web_row)
string(APPEND out "];\n")
file(WRITE "${OUT}.tmp" "${out}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
