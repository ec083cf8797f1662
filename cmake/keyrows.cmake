# key_rows(FILE FUNCTION): calls FUNCTION(action keys words where) for each
# row of the player's keys table (tools/zplay/keys.tsv: comments and blank
# lines skipped; a row without its four fields stops the build).
# (A macro: FUNCTION's PARENT_SCOPE is the caller's.)
macro(key_rows file fn)
  file(STRINGS "${file}" _key_lines)
  foreach(_key_line IN LISTS _key_lines)
    if(_key_line MATCHES "^#" OR _key_line STREQUAL "")
      continue()
    endif()
    string(REPLACE "\t" ";" _key_fields "${_key_line}")
    list(LENGTH _key_fields _key_n)
    if(NOT _key_n EQUAL 4)
      message(FATAL_ERROR "${file}: not four fields: ${_key_line}")
    endif()
    cmake_language(CALL ${fn} ${_key_fields})
  endforeach()
endmacro()
