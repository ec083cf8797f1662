# The web build (emcmake cmake -B build-web): the engine, display, timer, run
# time, machine and library from the same sources as the native build, linked
# into one module for a page (zindelo.js + zindelo.wasm) with the page's host
# (web/host).  No threads (a page without them needs no special headers), so
# the machine's real clock is its simulated one held to the page's clock
# (platform/vpc/web); no SDL2 and no libpng (the page draws on a canvas, and
# captures are the native build's job).
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
# A quit key unwinds out of the machine's wait back to ZINDELO as a C++
# exception, which emscripten only catches when asked to, at every step.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
set(CMAKE_EXECUTABLE_SUFFIX ".js")

# The machine: every device, without the terminal (no threads) and the
# capture (no libpng), and with the page's seam in their place.
file(GLOB vpc_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/vpc/*.cpp)
list(REMOVE_ITEM vpc_srcs ${PROJECT_SOURCE_DIR}/platform/vpc/frontend_terminal.cpp
                          ${PROJECT_SOURCE_DIR}/platform/vpc/frontend_capture.cpp)
file(GLOB vpc_web_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/vpc/web/*.cpp)
add_library(vpc_machine STATIC ${vpc_srcs} ${vpc_web_srcs})
target_include_directories(vpc_machine PUBLIC ${PROJECT_SOURCE_DIR})
add_library(vpc INTERFACE)
target_link_libraries(vpc INTERFACE vpc_machine)
z_module(rtl STATIC platform/rtl LIBS vpc)
z_module(flic STATIC flic)  # what a FLIC is, for zplay's facts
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
               library/anyplayer.cpp tools/zplay/flicfacts.cpp)
target_include_directories(zindelo PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(zindelo brenmoor display timer rtl vpc_machine flic zindelo_start)
set(z_whole "")
foreach(lib brenmoor display timer rtl vpc_machine flic zindelo_start)
  list(APPEND z_whole "$<TARGET_FILE:${lib}>")
endforeach()
target_link_options(zindelo PRIVATE "LINKER:--whole-archive" ${z_whole} "LINKER:--no-whole-archive")
set_target_properties(zindelo PROPERTIES LINK_DEPENDS "${z_whole}")  # relinked when one changes
# One playback is one instance, as one zplay is one process: main runs once
# and its end (or q's) ends the instance, which the page then drops.
target_link_options(zindelo PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createZindelo -sENVIRONMENT=web,worker,node
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432
  -sEXIT_RUNTIME=1 -sINVOKE_RUN=0 -sFORCE_FILESYSTEM=1 -sNODEJS_CATCH_EXIT=0 -sNODEJS_CATCH_REJECTION=0
  "-sEXPORTED_FUNCTIONS=_main,_zweb_key"
  "-sEXPORTED_RUNTIME_METHODS=FS,callMain"
  )
set_target_properties(zindelo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web)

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
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/web/page.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/web/flics
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${web_page} ${CMAKE_BINARY_DIR}/web/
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
