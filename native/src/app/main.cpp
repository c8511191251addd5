#include "shell/run.h"

int main(int argc, char** argv) {
    return vismo::run(argc, argv);
}
