// zplay FILE FILE...: the files one after the other, as a file manager
// opens a selection (the desktop entry's %F).
#ifndef TOOLS_ZPLAY_SEVERAL_H
#define TOOLS_ZPLAY_SEVERAL_H

#include <vector>

namespace zplay {

// Runs zplay once per file, in order, each with every option of the command
// line and that file alone (fileArgs: the indices in argv of the files).
// Each plays as `zplay FILE` does: q ends it and the next one plays; Ctrl+C
// (SIGINT, from the terminal or as the window's key) ends them all.
// Returns 130 after Ctrl+C, else the first failing file's status, else 0.
int PlayEach(int argc, char** argv, const std::vector<int>& fileArgs);

}  // namespace zplay

#endif
