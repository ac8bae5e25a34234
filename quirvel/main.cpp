#include "quirvel.h"

int main(int argc, char** argv)
{
    int status = quirvel::quirvel_main(argc, argv);
    return std::fflush(stdout) == 0 ? status : 1;
}
