#pragma once

// The part of the platform seam that needs no Qt, for the PDF kit's worker,
// which starts without loading Qt. The one implementation for Linux is
// programfolder_linux.cpp.

#include <string>

namespace platform {

// The folder of the running program's executable file as the kernel knows it
// (not argv[0], the working folder or the environment), without a trailing
// slash; empty when it cannot be read. Helper programs and modules are found
// relative to it, so an installed tree and the build tree work alike.
std::string runningProgramFolder();

} // namespace platform
