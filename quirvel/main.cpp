#include "quirvel.h"

#include <cstring>

int main(int argc, char** argv) {
    quirvel::out_start();
    int status = quirvel::quirvel_main(argc, argv);
    quirvel::out_flush();
    // The status tells whether CUSTOM.INI was written; messages that could
    // not be shown are told here.
    if (int e = quirvel::out_error())
        std::fprintf(stderr, "quirvel: the messages could not be written to standard output: %s\n", std::strerror(e));
    return status;
}
