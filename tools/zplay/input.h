// The file zplay plays, open: a named file, or standard input kept where the
// library can open it again; and names as zplay's messages show them.
#ifndef TOOLS_ZPLAY_INPUT_H
#define TOOLS_ZPLAY_INPUT_H

#include <string>

namespace zplay {

// A name as messages show it: as it is, or in single quotes with C escapes
// when it holds a control character (a newline would split the message).
// `always`: in quotes in any case.
std::string Quoted(const std::string& name, bool always = false);

// The file to play, open, and the short name under which the library opens
// it again: the library takes names of at most 255 characters, and standard
// input has no name at all.
struct Input {
  int fd = -1;
  std::string libName;
  bool fromStdin = false;
};

// Opens FILE ("-": standard input) into `in`.  False when it cannot, the
// line said and `status` zplay's status for it.
bool OpenInput(const std::string& file, Input& in, int& status);

// Closes what OpenInput opened (standard input stays).
void CloseInput(Input& in);

}  // namespace zplay

#endif
