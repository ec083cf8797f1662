// zplay FILE FILE...: the files one after the other, as a file manager
// opens a selection (the desktop entry's %F).
#ifndef TOOLS_ZPLAY_SEVERAL_H
#define TOOLS_ZPLAY_SEVERAL_H

#include <string>
#include <vector>

namespace zplay {

// Runs zplay (`self`, argv[0]) once per file, in order, each with every
// option of the command line (`options`, each "--name=value") and that
// file alone.
// Each plays as `zplay FILE` does: q ends it and the next one plays; Ctrl+C
// (SIGINT, from the terminal or as the window's key) ends them all.
// Returns 130 after Ctrl+C, else the first failing file's status, else 0.
int PlayEach(const char* self, const std::vector<std::string>& options,
             const std::vector<std::string>& files);

}  // namespace zplay

#endif
