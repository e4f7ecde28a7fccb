// Tavrune Desktop.
#include <QApplication>

#include "tavrune_desktop/app/startup.h"
#include "tavrune_desktop/core/process_hardening.h"

int main(int argc, char** argv) {
    // The private key will sit in this process's memory: no core file may ever hold it.
    tavrune::disable_core_dumps();

    // The launcher takes no options: the toolkit sees the program name only.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication application(qt_argc, argv);
    return tavrune::app::run_program();
}
