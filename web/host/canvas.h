// The canvas: the page's display, a consumer of the library's picture stream.
#pragma once

namespace web {

// From now on every picture shown is drawn on the page's canvas; with
// `record`, every picture that leaves goes to Module.zwebPicture too.
// False when the library refused (zindelo_failure says why).
bool StartCanvas(bool record);

}  // namespace web
