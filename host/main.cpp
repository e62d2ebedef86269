/*
 * Entry point: the whole process lives in run, whose result becomes the exit code.
 */
#include "host_application.h"

int main(int argc, char **argv)
{
    return vl::host::run(argc, argv);
}
