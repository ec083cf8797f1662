# cmake -DDIR=build-web/web -P webcompress.cmake: every file of the page
# beside its precompressed forms, FILE.gz (zopfli, a few per cent smaller
# than gzip -9, which stands in without it) and FILE.br (brotli, when
# installed), for a server that sends them (scripts/webserve.py); made again
# only where the file is newer.
find_program(ZOPFLI zopfli)
find_program(GZIP gzip REQUIRED)
find_program(BROTLI brotli)
file(GLOB_RECURSE files "${DIR}/*.html" "${DIR}/*.js" "${DIR}/*.css" "${DIR}/*.wasm" "${DIR}/*.fli" "${DIR}/*.flc")
foreach(f IN LISTS files)
  if(NOT EXISTS "${f}.gz" OR "${f}" IS_NEWER_THAN "${f}.gz")
    if(ZOPFLI)
      execute_process(COMMAND ${ZOPFLI} "${f}" RESULT_VARIABLE rc)
    else()
      execute_process(COMMAND ${GZIP} -9 -n -k -f "${f}" RESULT_VARIABLE rc)
    endif()
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip ${f}: ${rc}")
    endif()
  endif()
  if(BROTLI AND (NOT EXISTS "${f}.br" OR "${f}" IS_NEWER_THAN "${f}.br"))
    execute_process(COMMAND ${BROTLI} -q 11 -f -o "${f}.br" "${f}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "brotli ${f}: ${rc}")
    endif()
  endif()
endforeach()
