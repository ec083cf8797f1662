# The web build (emcmake cmake -B build-web): the engine, display, timer, run
# time, machine and library from the same sources as the native build, linked
# into one module for a page (zindelo.js + zindelo.wasm) with the page's host
# (web/host).  No threads (a page without them needs no special headers), so
# the machine's real clock is its simulated one held to the page's clock
# (platform/vpc/web), and its frontend is the page's canvas
# (platform/pictures/web); no SDL2 and no libpng (the page draws on a canvas,
# and captures are the native build's job).
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
# A quit key unwinds out of the machine's wait back to ZINDELO as a C++
# exception, which emscripten only catches when asked to, at every step.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
set(CMAKE_EXECUTABLE_SUFFIX ".js")

# The machine: every device and the picture stream, without the terminal (no
# threads) and the capture (no libpng), and with the page's seams (its clock,
# its frontends) in their place.
file(GLOB vpc_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/vpc/*.cpp
     ${PROJECT_SOURCE_DIR}/platform/pictures/*.cpp)
list(REMOVE_ITEM vpc_srcs ${PROJECT_SOURCE_DIR}/platform/pictures/frontend_terminal.cpp
                          ${PROJECT_SOURCE_DIR}/platform/pictures/frontend_capture.cpp)
file(GLOB vpc_web_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/vpc/web/*.cpp
     ${PROJECT_SOURCE_DIR}/platform/pictures/web/*.cpp)
add_library(vpc_machine STATIC ${vpc_srcs} ${vpc_web_srcs})
target_include_directories(vpc_machine PUBLIC ${PROJECT_SOURCE_DIR})
add_library(vpc INTERFACE)
target_link_libraries(vpc INTERFACE vpc_machine)
z_module(rtl STATIC platform/rtl LIBS vpc)
z_module(flic STATIC flic)  # what a FLIC is: the walk and the file's facts
z_module(player STATIC player LIBS vpc)  # the player's keys, above the machine
add_subdirectory(timer)
add_subdirectory(display)
add_subdirectory(engine)
set_target_properties(brenmoor_early PROPERTIES EXCLUDE_FROM_ALL ON)  # the test program's, not the page's
add_library(zindelo_start STATIC library/start.cpp)
target_include_directories(zindelo_start PRIVATE ${PROJECT_SOURCE_DIR})

# The page's module.  Archives are linked whole, as for libzindelo.so, and
# the library's start last: its constructor runs after every static object
# of the others is built (a start linked before the machine left the exit
# path calling a null function).
file(GLOB web_host_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/host/*.cpp)
add_executable(zindelo ${web_host_srcs} library/zindelo.cpp library/host.cpp library/turn.cpp
               library/anyplayer.cpp)
target_include_directories(zindelo PRIVATE ${PROJECT_SOURCE_DIR})
# What runs once a file (its facts, the walk, the settings, the machine's
# set-up, the library's glue) is built for size: the page's bytes over the
# wire count, its speed does not.  The decoders, the display and the
# machine's devices stay as fast as they are.
set_source_files_properties(library/zindelo.cpp library/host.cpp
  library/anyplayer.cpp library/turn.cpp web/host/zweb.cpp
  ${PROJECT_SOURCE_DIR}/flic/walk.cpp ${PROJECT_SOURCE_DIR}/flic/facts.cpp
  ${PROJECT_SOURCE_DIR}/platform/vpc/settings.cpp
  ${PROJECT_SOURCE_DIR}/platform/vpc/machine.cpp ${PROJECT_SOURCE_DIR}/platform/vpc/log.cpp
  ${PROJECT_SOURCE_DIR}/platform/pictures/frontend.cpp ${PROJECT_SOURCE_DIR}/platform/vpc/textscreen.cpp
  ${PROJECT_SOURCE_DIR}/platform/pictures/xterm256.cpp ${PROJECT_SOURCE_DIR}/platform/vpc/video_bios.cpp
  ${PROJECT_SOURCE_DIR}/platform/vpc/memory.cpp ${PROJECT_SOURCE_DIR}/platform/vpc/vectors.cpp
  ${PROJECT_SOURCE_DIR}/platform/rtl/files.cpp ${PROJECT_SOURCE_DIR}/platform/rtl/system.cpp
  ${PROJECT_SOURCE_DIR}/platform/rtl/crt.cpp ${PROJECT_SOURCE_DIR}/engine/open.cpp
  ${PROJECT_SOURCE_DIR}/engine/close.cpp ${PROJECT_SOURCE_DIR}/engine/errors.cpp
  ${PROJECT_SOURCE_DIR}/engine/records.cpp
  TARGET_DIRECTORY zindelo vpc_machine rtl brenmoor PROPERTIES COMPILE_OPTIONS -Oz)
add_dependencies(zindelo brenmoor display timer rtl vpc_machine flic player zindelo_start)
set(z_whole "")
foreach(lib brenmoor display timer rtl vpc_machine flic player zindelo_start)
  list(APPEND z_whole "$<TARGET_FILE:${lib}>")
endforeach()
target_link_options(zindelo PRIVATE "LINKER:--whole-archive" ${z_whole} "LINKER:--no-whole-archive")
# Relinked when one changes, or the functions Asyncify leaves alone.
set_target_properties(zindelo PROPERTIES LINK_DEPENDS "${z_whole};${PROJECT_SOURCE_DIR}/web/host/asyncify-remove.json")
# One playback is one instance, as one zplay is one process: main runs once
# and its end (or q's) ends the instance, which the page then drops.
target_link_options(zindelo PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createZindelo -sENVIRONMENT=web,worker
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536 "-sASYNCIFY_REMOVE=@${PROJECT_SOURCE_DIR}/web/host/asyncify-remove.json" -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432
  -sEXIT_RUNTIME=1 -sINVOKE_RUN=0 -sMALLOC=emmalloc -sNODEJS_CATCH_EXIT=0 -sNODEJS_CATCH_REJECTION=0
  "-sEXPORTED_FUNCTIONS=_main,_zweb_key"
  "-sEXPORTED_RUNTIME_METHODS=FS,callMain"
  )
set_target_properties(zindelo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web)
# The loader minified (names inside it shortened, whitespace gone): a fifth
# less over the wire than emscripten's own output.
find_program(ESBUILD esbuild REQUIRED)
add_custom_command(TARGET zindelo POST_BUILD
  COMMAND ${ESBUILD} --minify --log-level=warning --allow-overwrite --outfile=$<TARGET_FILE:zindelo> $<TARGET_FILE:zindelo>
  VERBATIM)

# The page: its files beside the module, and the bundled animations, which
# the native build's tool draws (Z_NATIVE_BUILD/share; scripts/web.sh makes
# them first).
set(Z_NATIVE_BUILD "${PROJECT_SOURCE_DIR}/build" CACHE PATH "A native build, for the bundled animations")
file(GLOB web_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*.html ${PROJECT_SOURCE_DIR}/web/*.js
                                     ${PROJECT_SOURCE_DIR}/web/*.css)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/web/keys.js
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/tools/zplay/keys.tsv -DOUT=${CMAKE_BINARY_DIR}/web/keys.js
          -P ${PROJECT_SOURCE_DIR}/cmake/webkeys.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/zplay/keys.tsv ${PROJECT_SOURCE_DIR}/cmake/webkeys.cmake VERBATIM)
file(GLOB native_flics ${Z_NATIVE_BUILD}/share/*.fl?)
# The page's scripts and style sheet minified as the loader is; the page
# itself as it is.
set(page_copies "")
foreach(f IN LISTS web_page)
  get_filename_component(n ${f} NAME)
  if(n MATCHES "\\.(js|css)$")
    list(APPEND page_copies COMMAND ${ESBUILD} --minify --log-level=warning --outfile=${CMAKE_BINARY_DIR}/web/${n} ${f})
  else()
    list(APPEND page_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${CMAKE_BINARY_DIR}/web/)
  endif()
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/web/page.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/web/flics
  ${page_copies}
  COMMAND sh -c "for f in \"$1\"/share/*.fl?; do [ -f \"$f\" ] && cp -p \"$f\" \"$2\"/; done; true"
          sh ${Z_NATIVE_BUILD} ${CMAKE_BINARY_DIR}/web/flics
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web/page.stamp
  DEPENDS ${web_page} ${native_flics} ${CMAKE_BINARY_DIR}/web/keys.js VERBATIM)
# Precompressed beside each file, once the module and the page are there.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/web/compressed.stamp
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_BINARY_DIR}/web -P ${PROJECT_SOURCE_DIR}/cmake/webcompress.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web/compressed.stamp
  DEPENDS ${CMAKE_BINARY_DIR}/web/page.stamp zindelo ${PROJECT_SOURCE_DIR}/cmake/webcompress.cmake VERBATIM)
add_custom_target(page ALL DEPENDS ${CMAKE_BINARY_DIR}/web/compressed.stamp)
