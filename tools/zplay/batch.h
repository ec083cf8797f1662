// zplay --export DIR/ FILE...: each file exported to DIR/NAME.gif (or
// .webp), each in a zplay process of its own as the single-file export.
#ifndef TOOLS_ZPLAY_BATCH_H
#define TOOLS_ZPLAY_BATCH_H

#include <string>
#include <vector>

namespace zplay {

// Runs `zplay --export DIR/NAME.FORMAT FILE` once per file, in order, with
// every other option of the command line (`options`, each "--name=value",
// --export and --format aside), as `self` (argv[0]).  Each says its one
// line (what it wrote, or why not); then one line says how many were
// written and names the files that were not.  Returns the worst status
// (130 at once after Ctrl+C).
int ExportEach(const char* self, const std::vector<std::string>& options,
               const std::vector<std::string>& files, const std::string& dir, const std::string& format);

// DIR/NAME.FORMAT for FILE: its name without the directory and its last
// extension.
std::string ExportName(const std::string& dir, const std::string& file, const std::string& format);

}  // namespace zplay

#endif
