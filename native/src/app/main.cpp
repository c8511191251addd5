#include "shell/run.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: Chromium inside Qt WebEngine 6.4 frees some objects
// through a base type of another size when a page closes, which the sized
// delete check reports; that check is off for the shell, the rest stays on.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char** argv) {
    return vismo::run(argc, argv);
}
