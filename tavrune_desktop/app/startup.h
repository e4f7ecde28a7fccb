#pragma once
// The program's start-up and life, once the toolkit's application object exists.

namespace tavrune::app {

// Root window, data directory and its lock, the unlock dialog, then the main window and the
// event loop. Returns the process exit code when the program is over.
int run_program();

}  // namespace tavrune::app
