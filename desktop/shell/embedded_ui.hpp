#pragma once
// The interface files of this build. Defined by the source that the build generates from the
// interface's output, and linked into the studio executable only.

#include "desktop/shell/assets.hpp"

namespace hlvn::shell {

const FileTable& embedded_ui();

}  // namespace hlvn::shell
